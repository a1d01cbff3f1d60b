// Times Node's built-in URL on the same inputs as tidewell_url_bench: `new URL(input, base)` for
// every case of urltestdata.json, with and without reading href.
//   node bench/url/node_url_bench.mjs [path/to/urltestdata.json]
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

const here = dirname(fileURLToPath(import.meta.url));
const path = process.argv[2] ?? join(here, "..", "..", "tests", "url", "wpt", "urltestdata.json");
const cases = JSON.parse(readFileSync(path, "utf8")).filter((c) => typeof c === "object");

// The inputs Node parses without throwing: a failure costs an exception, which dominates otherwise.
const valid = cases.filter((c) => {
  try {
    return c.base === null ? new URL(c.input) : new URL(c.input, c.base);
  } catch {
    return false;
  }
});

function run(withHref, list = cases) {
  let parsed = 0;
  let sink = 0;
  for (const c of list) {
    try {
      const url = c.base === null ? new URL(c.input) : new URL(c.input, c.base);
      parsed++;
      if (withHref) sink += url.href.length;
    } catch {
      // a failure, as the data expects for some inputs
    }
  }
  return parsed + sink * 0;
}

function time(name, withHref, list = cases) {
  for (let i = 0; i < 200; i++) run(withHref, list); // warm-up
  const rounds = 2000;
  let parsed = 0;
  const start = process.hrtime.bigint();
  for (let i = 0; i < rounds; i++) parsed = run(withHref, list);
  const ns = Number(process.hrtime.bigint() - start);
  const perUrl = ns / (rounds * list.length);
  console.log(`${name}: ${perUrl.toFixed(1)} ns/URL (${list.length} inputs, ${parsed} parsed, node ${process.version})`);
}

time("node URL, all inputs", false);
time("node URL+href, all inputs", true);
time("node URL, inputs that parse", false, valid);
