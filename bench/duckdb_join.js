// Joins two CSV files (with a header row) on their columns of the same
// name with DuckDB, two threads, and writes the joined rows as CSV with a
// header row. Every field is read as text, so keys compare as text.
//
// Usage: node duckdb_join.js MODULES_DIR A.csv B.csv OUT.csv
//   MODULES_DIR  the folder where `npm install @duckdb/node-api` was run
"use strict";

const path = require("path");
const { createRequire } = require("module");

function quoted(text) {
  return "'" + text.replaceAll("'", "''") + "'";
}

function source(file) {
  return `read_csv(${quoted(file)}, header = true, delim = ',', all_varchar = true)`;
}

async function main() {
  const [dir, a, b, out] = process.argv.slice(2);
  if (!out) {
    console.error("usage: node duckdb_join.js MODULES_DIR A.csv B.csv OUT.csv");
    process.exit(2);
  }
  const { DuckDBInstance } = createRequire(path.join(path.resolve(dir), "package.json"))(
    "@duckdb/node-api",
  );
  const instance = await DuckDBInstance.create(":memory:");
  const connection = await instance.connect();
  await connection.run("SET threads = 2");
  await connection.run(
    `COPY (SELECT * FROM ${source(a)} AS a NATURAL JOIN ${source(b)} AS b)` +
      ` TO ${quoted(out)} (HEADER, DELIMITER ',')`,
  );
  connection.closeSync();
  instance.closeSync();
}

main().catch((error) => {
  console.error(`duckdb_join: ${error.message}`);
  process.exit(1);
});
