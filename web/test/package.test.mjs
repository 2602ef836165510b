// `npm pack` gives a package that a fresh Node project installs and uses as
// the package's README shows.
import test from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const staged = process.env.HSVSCALE_WEB_PACKAGE;

function run(command, args, cwd) {
  const done = spawnSync(command, args, { cwd, encoding: "utf8" });
  assert.equal(done.status, 0, `${command} ${args.join(" ")}: ${done.stdout}${done.stderr}`);
  return done.stdout;
}

test("the packed tarball installs in a fresh project and runs the README's example", () => {
  const out = mkdtempSync(path.join(tmpdir(), "hsvscale-pack-"));
  // The staged package has its modules already: nothing to build first.
  const listed = JSON.parse(run("npm", ["pack", "--ignore-scripts", "--json", "--pack-destination", out], staged));
  const files = listed[0].files.map((f) => f.path).sort();
  assert.deepEqual(files, ["LICENSE", "README.md", "dist/hsvscale-scalar.wasm", "dist/hsvscale-simd.wasm", "index.d.ts",
    "package.json", "src/core.js", "src/index.js", "src/node-worker.js", "src/node.js", "src/worker.js"]);
  const tarball = path.join(out, readdirSync(out).find((f) => f.endsWith(".tgz")));
  assert.match(readFileSync(path.join(staged, "LICENSE"), "utf8"), /^MIT License\n\nCopyright \(c\) \d{4} the hsvscale authors\n/);

  const app = mkdtempSync(path.join(tmpdir(), "hsvscale-app-"));
  writeFileSync(path.join(app, "package.json"), '{"name": "app", "version": "1.0.0", "type": "module", "private": true}\n');
  run("npm", ["install", "--offline", "--no-audit", "--no-fund", tarball], app);
  // The README's example for Node, as it is written there.
  const readme = readFileSync(path.join(staged, "README.md"), "utf8");
  const example = readme.match(/<!-- example: node -->\s*```js\n([\s\S]*?)```/);
  assert.ok(example, "the README marks its Node example");
  writeFileSync(path.join(app, "example.mjs"), example[1]);
  const printed = run(process.execPath, ["example.mjs"], app);
  assert.match(printed, /^adjusted 2 x 1 pixels: 229,114,114,255,94,180,103,128$/m);
});
