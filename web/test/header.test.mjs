// What the package shares with the C library, held to include/hsvscale.h and
// to the module's own table of settings: a status, layout or setting that
// the header gains and the script or index.d.ts lacks fails here.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { loadPackage, packageDir } from "./helpers.mjs";

const { load, status } = await loadPackage();
const header = readFileSync(path.join(process.env.HSVSCALE_WEB_SOURCE, "..", "include", "hsvscale.h"), "utf8")
  .replace(/\/\*[\s\S]*?\*\//g, "");
const types = readFileSync(path.join(packageDir, "index.d.ts"), "utf8");

// A typedef's body in the header, by its name.
function typedefBody(kind, name) {
  const found = header.match(new RegExp(`typedef ${kind} \\{([^}]*)\\} ${name};`));
  assert.ok(found, `hsvscale.h has no typedef ${kind} ${name}`);
  return found[1];
}

// An enum's members as [name without HSVSCALE_, number], counting on from the last number given.
function members(name) {
  let next = 0;
  return typedefBody("enum", name).split(",").map((m) => m.trim()).filter(Boolean).map((m) => {
    const [, member, given] = m.match(/^HSVSCALE_(\w+)(?:\s*=\s*(\d+))?$/);
    next = given !== undefined ? Number(given) : next;
    return [member, next++];
  });
}

// The names of a struct's fields, in order.
function fields(name) {
  return typedefBody("struct", name).split(";").map((d) => d.trim()).filter(Boolean)
    .flatMap((d) => d.replace(/^[\w\s*]*?(?=\w+\s*(,|$))/, "").split(",").map((f) => f.trim().replace(/^\*/, "")));
}

// The entries of `export declare const NAME: { readonly K: V; ... }` in index.d.ts.
function declaredEntries(name) {
  const body = types.match(new RegExp(`export declare const ${name}: \\{([^}]*)\\};`));
  assert.ok(body, `index.d.ts declares no ${name}`);
  return [...body[1].replace(/\/\*\*[\s\S]*?\*\//g, "").matchAll(/readonly (\w+): (-?\d+);/g)].map(([, k, v]) => [k, Number(v)]);
}

// The members of `export interface NAME { ... }` in index.d.ts.
function interfaceKeys(name) {
  const body = types.match(new RegExp(`export interface ${name} \\{([\\s\\S]*?)\\n\\}`));
  assert.ok(body, `index.d.ts has no interface ${name}`);
  return [...body[1].replace(/\/\*\*[\s\S]*?\*\//g, "").matchAll(/^\s*(\w+)\??:/gm)].map(([, k]) => k);
}

test("the status numbers are the header's, in the script and in index.d.ts", () => {
  const library = members("hsvscale_status");
  assert.ok(library.length > 10 && library[0][0] === "OK" && library[0][1] === 0, JSON.stringify(library));
  const own = Object.entries(status).filter(([, n]) => n < 0);
  assert.deepEqual(Object.entries(status).filter(([, n]) => n >= 0), library);
  assert.deepEqual(declaredEntries("status"), [...library, ...own]);
  assert.ok(own.length > 0 && Object.isFrozen(status));
});

test("the layout names are the header's, in the module and in index.d.ts", async () => {
  const library = members("hsvscale_layout");
  assert.deepEqual(library.map(([, n]) => n), library.map((_, i) => i));
  const names = library.map(([name]) => name);
  const hsv = await load({ simd: false });
  assert.deepEqual(hsv.layouts, names);
  const declared = types.match(/export type Layout = ([^;]*);/);
  assert.ok(declared, "index.d.ts declares no Layout");
  assert.deepEqual([...declared[1].matchAll(/"(\w+)"/g)].map(([, n]) => n), names);
});

test("every setting of the header's struct is a key of the settings, by the module's table", async () => {
  // A reserved field names padding, and is no setting.
  const struct = fields("hsvscale_settings").filter((f) => !f.startsWith("reserved"));
  assert.deepEqual(struct.slice(0, 3), ["size", "saturation", "value"]);
  const keys = interfaceKeys("Settings");
  // The range is normalize's [min, max]; every other field is a key of its own name.
  assert.deepEqual([...keys].sort(), struct.filter((f) => f !== "size" && f !== "range").sort());
  for (const simd of [false, true]) {
    const hsv = await load({ simd });
    for (const key of keys) assert.doesNotThrow(() => hsv.createPlan({ [key]: undefined }), key);
    assert.throws(() => hsv.adjust({ data: new Uint8Array(4), width: 1, height: 1 }, { range: [0, 9] }), /unknown setting range/);
  }
});
