// The console's real answers, recorded by the end-to-end tests, checked against its OpenAPI
// document: each request's route and method are in the document, its status is one the
// operation documents, its content type the one documented for that status, and a JSON body
// valid against the documented schema (ajv, JSON Schema 2020-12 as OpenAPI 3.1 uses it). For a
// successful answer every query parameter is a documented one; each event of an event stream
// valid against the schema the document gives its name (x-events).
// usage: node check_answers.mjs OPENAPI.json ANSWERS.jsonl
//   each line: {"method", "target", "status", "content_type", "body"}
import { readFileSync } from "node:fs";
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";

// ajv's own text, with the field each complaint is about (the property left over, the one
// missing), so that a failure says where the answer and the document part.
function explain(errors) {
  return errors.map((e) => {
    const at = e.instancePath || "(the answer)";
    const field = e.params && (e.params.unevaluatedProperty || e.params.additionalProperty || e.params.missingProperty);
    return `${at} ${e.message}${field ? `: ${field}` : ""}`;
  }).join("; ");
}

const [documentFile, answersFile] = process.argv.slice(2);
const document = JSON.parse(readFileSync(documentFile, "utf8"));
const ajv = new Ajv2020({ strict: false, allErrors: true });
addFormats(ajv);
ajv.addSchema(document, "openapi");

const pointer = (...parts) => parts.map((p) => String(p).replace(/~/g, "~0").replace(/\//g, "~1")).join("/");
const resolve = (object) => {
  while (object && object.$ref) {
    let target = document;
    for (const part of object.$ref.replace(/^#\//, "").split("/"))
      target = target[part.replace(/~1/g, "/").replace(/~0/g, "~")];
    object = target;
  }
  return object;
};
const mediaType = (header) => (header || "").split(";")[0].trim().toLowerCase();

const failures = [];
const answers = readFileSync(answersFile, "utf8").split("\n").filter((l) => l.trim() !== "").map((l) => JSON.parse(l));
const seen = new Set();
let eventsChecked = 0;
for (const a of answers) {
  const [path, query = ""] = a.target.split("?");
  const what = `${a.method} ${a.target} -> ${a.status}`;
  const route = document.paths[path];
  if (route === undefined) {
    // An unknown route is answered 404 as the document's error says; anything else is a fault.
    if (a.status !== 404) failures.push(`${what}: no such path in the document`);
    continue;
  }
  const method = a.method.toLowerCase();
  const operation = route[method];
  if (operation === undefined) {
    if (a.status !== 405) failures.push(`${what}: the document has no ${a.method} for ${path}, yet it was not 405`);
    continue;
  }
  seen.add(`${a.method} ${path} ${a.status}`);
  const response = resolve(operation.responses[String(a.status)]);
  if (response === undefined) {
    failures.push(`${what}: status ${a.status} is not documented for ${a.method} ${path}`);
    continue;
  }
  if (a.status >= 200 && a.status < 300 && query !== "") {
    const documented = new Set((operation.parameters || []).filter((p) => p.in === "query").map((p) => p.name));
    for (const item of query.split("&")) {
      const name = decodeURIComponent(item.split("=")[0]);
      if (!documented.has(name)) failures.push(`${what}: query parameter ${name} is not documented`);
    }
  }
  const content = response.content || {};
  const type = mediaType(a.content_type);
  if (Object.keys(content).length === 0) continue;
  if (!(type in content)) {
    failures.push(`${what}: content type ${type}, the document says ${Object.keys(content).join(", ")}`);
    continue;
  }
  if (type === "text/event-stream") {
    // Each whole event ("event: NAME", "data: JSON", a blank line) against its documented data.
    const events = response["x-events"] || {};
    for (const block of a.body.split("\n\n").slice(0, -1)) {
      const data = (block.match(/^data: (.*)$/m) || [])[1];
      if (data === undefined) continue;  // "retry:" and heartbeat comments carry no event
      const name = (block.match(/^event: (.*)$/m) || [null, "message"])[1];
      if (!(name in events)) {
        failures.push(`${what}: event ${name} is not documented`);
        continue;
      }
      const validate = ajv.getSchema(`openapi#/paths/${pointer(path)}/${method}/responses/${a.status}/x-events/${pointer(name)}`);
      let parsed;
      try {
        parsed = JSON.parse(data);
      } catch {
        failures.push(`${what}: event ${name}'s data is not JSON: ${String(data).slice(0, 200)}`);
        continue;
      }
      if (!validate(parsed))
        failures.push(`${what}: event ${name}: ${explain(validate.errors)}\n  data: ${data.slice(0, 400)}`);
      eventsChecked++;
    }
    continue;
  }
  if (type !== "application/json") continue;
  let body;
  try {
    body = JSON.parse(a.body);
  } catch {
    failures.push(`${what}: the body is not JSON: ${a.body.slice(0, 200)}`);
    continue;
  }
  const schemaPointer = operation.responses[String(a.status)].$ref
    ? `${operation.responses[String(a.status)].$ref}/content/${pointer(type)}/schema`
    : `#/paths/${pointer(path)}/${method}/responses/${a.status}/content/${pointer(type)}/schema`;
  const validate = ajv.getSchema(`openapi${schemaPointer}`);
  if (!validate(body))
    failures.push(`${what}: ${explain(validate.errors)}\n  body: ${a.body.slice(0, 400)}`);
}
for (const f of failures) console.log(`FAIL: ${f}`);
if (failures.length === 0) console.log(`${answers.length} answers (${seen.size} route, method and status pairs, ${eventsChecked} events) match ${documentFile}`);
process.exit(failures.length === 0 ? 0 : 1);
