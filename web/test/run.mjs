// Runs one of the web tests (ctest's Web.NAME) with Node's test runner, or
// skips it (status 77) saying what is missing.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const name = process.argv[2];
const env = process.env;

function skip(why) {
  console.log(`skipped: ${why}`);
  process.exit(77);
}

if (env.HSVSCALE_WEB_MISSING) skip(`the WebAssembly toolchain is incomplete: ${env.HSVSCALE_WEB_MISSING}`);
for (const file of ["hsvscale-simd.wasm", "hsvscale-scalar.wasm"]) {
  if (!existsSync(path.join(env.HSVSCALE_WEB_PACKAGE ?? "", "dist", file))) skip(`the staged package has no dist/${file}: build the web_package target`);
}
const modules = path.join(here, "..", "node_modules");
const needs = { types: ["typescript"], browser: ["playwright-core"], bundlers: ["playwright-core", "vite", "webpack", "esbuild"] };
const absent = (needs[name] ?? []).filter((m) => !existsSync(path.join(modules, m)));
if (absent.length) skip(`npm's packages ${absent.join(", ")} are not installed in web/ (run npm ci there)`);
if (name === "browser" || name === "bundlers" || name === "package") {
  const chromium = env.HSVSCALE_CHROMIUM || ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => existsSync(p));
  if (name !== "package" && !chromium) skip("Chromium is missing (Debian: chromium), or name it in HSVSCALE_CHROMIUM");
  if (chromium) env.HSVSCALE_CHROMIUM = chromium;
}
if (name === "package" && spawnSync("npm", ["--version"]).status !== 0) skip("npm is missing (Debian: npm)");

const done = spawnSync(process.execPath, ["--expose-gc", "--test", path.join(here, `${name}.test.mjs`)], { stdio: "inherit", env });
process.exit(done.status ?? 1);
