// The console's OpenAPI document, checked by an independent validator (@seriousme/openapi-schema-validator)
// against the OpenAPI 3.1 document schema, and every $ref in it resolved.
// usage: node validate_openapi.mjs OPENAPI.json
import { readFileSync } from "node:fs";
import { Validator } from "@seriousme/openapi-schema-validator";

const file = process.argv[2];
const document = JSON.parse(readFileSync(file, "utf8"));
const validator = new Validator();
const result = await validator.validate(document);
if (!result.valid) {
  console.log(`FAIL: ${file} is not a valid OpenAPI ${validator.version} document:`);
  console.log(JSON.stringify(result.errors, null, 2).slice(0, 4000));
  process.exit(1);
}
// Every reference names something that is there.
const missing = [];
(function walk(node) {
  if (Array.isArray(node)) return node.forEach(walk);
  if (node === null || typeof node !== "object") return;
  if (typeof node.$ref === "string") {
    let target = document;
    for (const part of node.$ref.replace(/^#\//, "").split("/"))
      target = target?.[part.replace(/~1/g, "/").replace(/~0/g, "~")];
    if (target === undefined) missing.push(node.$ref);
  }
  Object.values(node).forEach(walk);
})(document);
if (missing.length > 0) {
  console.log(`FAIL: ${file} refers to what it does not hold: ${[...new Set(missing)].join(", ")}`);
  process.exit(1);
}
console.log(`${file}: a valid OpenAPI ${validator.version} document, ${Object.keys(document.paths).length} paths`);
