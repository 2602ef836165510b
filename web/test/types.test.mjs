// The hand-written declarations: a typed consumer compiles with tsc --noEmit
// against the staged package, and each misuse it marks is refused.
import test from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, mkdirSync, symlinkSync, writeFileSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const tsc = path.join(here, "..", "node_modules", "typescript", "bin", "tsc");

function project(source) {
  const dir = mkdtempSync(path.join(tmpdir(), "hsvscale-types-"));
  cpSync(path.join(here, "typed"), dir, { recursive: true });
  mkdirSync(path.join(dir, "node_modules"));
  symlinkSync(process.env.HSVSCALE_WEB_PACKAGE, path.join(dir, "node_modules", "hsvscale"));
  writeFileSync(path.join(dir, "package.json"), '{"type": "module"}\n');
  if (source) writeFileSync(path.join(dir, "consumer.ts"), source);
  return dir;
}

test("the typed consumer compiles", () => {
  const done = spawnSync(process.execPath, [tsc, "-p", project()], { encoding: "utf8" });
  assert.equal(done.status, 0, done.stdout + done.stderr);
});

test("a misuse the declarations should refuse makes tsc fail", () => {
  // Without its marker, the first marked misuse must be an error.
  const source = readFileSync(path.join(here, "typed", "consumer.ts"), "utf8").replace("// @ts-expect-error: layouts", "// layouts");
  const done = spawnSync(process.execPath, [tsc, "-p", project(source)], { encoding: "utf8" });
  assert.notEqual(done.status, 0);
  assert.match(done.stdout, /RGBX/);
});
