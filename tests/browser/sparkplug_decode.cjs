// The MQTT tests' independent Sparkplug B side, on the npm package sparkplug-payload:
//   node sparkplug_decode.cjs decode CAPTURE   CAPTURE holds "TOPIC HEX-PAYLOAD" lines (mosquitto_sub
//                                              -F '%t %x'); prints one JSON line per message:
//                                              {"topic": ..., "payload": {decoded}} (64-bit numbers as numbers)
//   node sparkplug_decode.cjs encode JSON OUT  encodes the payload JSON (a command) into the file OUT
'use strict';
const fs = require('fs');
const sparkplug = require('sparkplug-payload').get('spBv1.0');

function plain(value) {
  if (value === null || value === undefined) return value;
  if (typeof value === 'object' && typeof value.low === 'number' && typeof value.high === 'number' &&
      typeof value.toNumber === 'function') return value.toNumber();
  if (Array.isArray(value)) return value.map(plain);
  if (Buffer.isBuffer(value) || value instanceof Uint8Array) return Buffer.from(value).toString('hex');
  if (typeof value === 'object') {
    const out = {};
    for (const key of Object.keys(value)) out[key] = plain(value[key]);
    return out;
  }
  return value;
}

const [mode, input, output] = process.argv.slice(2);
if (mode === 'decode') {
  const lines = fs.readFileSync(input, 'utf8').split('\n');
  for (const line of lines) {
    const space = line.indexOf(' ');
    if (space < 0) continue;  // a line cut short while the capture was still being written
    const topic = line.slice(0, space);
    const hex = line.slice(space + 1).trim();
    if (hex.length % 2 !== 0) continue;
    try {
      const payload = plain(sparkplug.decodePayload(Buffer.from(hex, 'hex')));
      process.stdout.write(JSON.stringify({ topic, payload }) + '\n');
    } catch (e) {
      process.stdout.write(JSON.stringify({ topic, error: String(e) }) + '\n');
    }
  }
} else if (mode === 'encode') {
  const payload = JSON.parse(fs.readFileSync(input, 'utf8'));
  fs.writeFileSync(output, sparkplug.encodePayload(payload));
} else {
  process.stderr.write('usage: sparkplug_decode.cjs decode CAPTURE | encode JSON OUT\n');
  process.exit(2);
}
