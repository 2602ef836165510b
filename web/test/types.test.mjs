// The hand-written declarations: a typed consumer compiles with tsc --noEmit
// against the staged package, in a page's libraries and in a Node project's
// (ES2022 alone, with and without skipLibCheck), and each misuse it marks is
// refused there.
import test from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, mkdirSync, symlinkSync, writeFileSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const tsc = path.join(here, "..", "node_modules", "typescript", "bin", "tsc");
const configs = {
  page: { lib: ["ES2022", "DOM"], skipLibCheck: false },
  node: { lib: ["ES2022"], skipLibCheck: false },
  "node, skipLibCheck": { lib: ["ES2022"], skipLibCheck: true },
};

function check(config, source) {
  const dir = mkdtempSync(path.join(tmpdir(), "hsvscale-types-"));
  cpSync(path.join(here, "typed"), dir, { recursive: true });
  mkdirSync(path.join(dir, "node_modules"));
  symlinkSync(process.env.HSVSCALE_WEB_PACKAGE, path.join(dir, "node_modules", "hsvscale"));
  writeFileSync(path.join(dir, "package.json"), '{"type": "module"}\n');
  const tsconfig = JSON.parse(readFileSync(path.join(dir, "tsconfig.json"), "utf8"));
  Object.assign(tsconfig.compilerOptions, config);
  writeFileSync(path.join(dir, "tsconfig.json"), JSON.stringify(tsconfig));
  if (source) writeFileSync(path.join(dir, "consumer.ts"), source);
  return spawnSync(process.execPath, [tsc, "-p", dir], { encoding: "utf8" });
}

// Each marked misuse must be an error, or tsc reports the marker unused.
test("the typed consumer compiles, its misuses refused, with and without the DOM", () => {
  for (const [name, config] of Object.entries(configs)) {
    const done = check(config);
    assert.equal(done.status, 0, `${name}: ${done.stdout}${done.stderr}`);
  }
});

test("a misuse the declarations should refuse makes tsc fail", () => {
  const source = readFileSync(path.join(here, "typed", "consumer.ts"), "utf8");
  for (const [marker, text] of [["layouts", /RGBX/], ["a number is no image", /'number' is not assignable/]]) {
    const done = check(configs["node, skipLibCheck"], source.replace(`// @ts-expect-error: ${marker}`, "//"));
    assert.notEqual(done.status, 0, marker);
    assert.match(done.stdout, text);
  }
});
