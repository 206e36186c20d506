// Validates CycloneDX 1.6 JSON documents against the schema, with the
// CycloneDX project's own validator: validate.mjs FILE...
import { readFile } from 'node:fs/promises';
import { Validation } from '@cyclonedx/cyclonedx-library';

// The library names each CycloneDX version by its number.
const validator = new Validation.JsonStrictValidator('1.6');
let failed = false;
for (const file of process.argv.slice(2)) {
  const errors = await validator.validate(await readFile(file, 'utf8'));
  if (errors === null) {
    console.log(`${file}: a valid CycloneDX 1.6 document`);
  } else {
    console.error(`${file}: not a valid CycloneDX 1.6 document:\n${JSON.stringify(errors, null, 2)}`);
    failed = true;
  }
}
process.exitCode = failed ? 1 : 0;
