// The package as bundlers take it: a page built by Vite (and served by its
// dev server), webpack 5 and esbuild, and the package's own files unbundled
// under a strict Content-Security-Policy, each loaded in headless Chromium
// from this test's server on 127.0.0.1; and a Node program bundled by
// esbuild. Each page adjusts the same pixels on its main thread and in
// workers; both must be what the package gives in Node. Each page is built
// once a run.
import test from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { spawnSync } from "node:child_process";
import { cpSync, createReadStream, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createRequire } from "node:module";
import { chromiumArgs } from "../tools/local-page.mjs";
import { loadPackage } from "./helpers.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const fromWeb = createRequire(path.join(here, "..", "package.json"));
const { chromium } = fromWeb("playwright-core");
const esbuild = fromWeb("esbuild");
const webpack = fromWeb("webpack");
const vite = await import(pathToFileURL(fromWeb.resolve("vite")).href);
const { run: runInNode } = await import("./app/common.js");
const { load } = await loadPackage();

// The app: its sources beside an installed copy of the staged package.
const work = mkdtempSync(path.join(tmpdir(), "hsvscale-bundlers-"));
const app = path.join(work, "app");
cpSync(path.join(here, "app"), app, { recursive: true });
cpSync(process.env.HSVSCALE_WEB_PACKAGE, path.join(app, "node_modules", "hsvscale"), { recursive: true });
writeFileSync(path.join(app, "package.json"), '{"name": "app", "private": true, "type": "module"}\n');
process.chdir(app); // bundlers look up some files from the working directory
const page = (script) => `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>hsvscale</title>` +
  `<link rel="icon" href="data:,"></head><body><script type="module" src="${script}"></script></body></html>\n`;
const expected = await runInNode(await load());

// Static files on 127.0.0.1, with the headers a test asks for.
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm" };
function serve(mounts, headers = {}) {
  const server = createServer((request, response) => {
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    } catch {
      pathname = "";
    }
    if (pathname.endsWith("/")) pathname += "index.html";
    for (const [prefix, dir] of mounts) {
      if (!pathname.startsWith(prefix)) continue;
      const file = path.join(dir, pathname.slice(prefix.length));
      if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) break;
      response.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream", ...headers });
      createReadStream(file).pipe(response);
      return;
    }
    response.writeHead(404, { "content-type": "text/plain" });
    response.end("not found\n");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` })));
}

let context;
const profile = mkdtempSync(path.join(tmpdir(), "hsvscale-chromium-"));
test.before(async () => {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.HSVSCALE_CHROMIUM, headless: true,
    args: chromiumArgs,
  });
  // Nothing but this test's servers is ever reached.
  await context.route("**/*", (route) => (new URL(route.request().url()).hostname === "127.0.0.1" ? route.continue() : route.abort()));
});
test.after(async () => {
  await context?.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
});

// Loads a page and gives what it reports, with its console's errors.
async function open(url) {
  const tab = await context.newPage();
  const problems = [];
  tab.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
  tab.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  tab.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
  tab.on("response", (r) => { if (r.status() >= 400) problems.push(`${r.status()}: ${r.url()}`); });
  await tab.goto(url);
  // Polled by evaluate: waitForFunction evaluates a string, which a strict policy refuses.
  for (const start = Date.now(); !(await tab.evaluate(() => globalThis.result !== undefined));) {
    if (Date.now() - start > 60000) throw new Error(`${url}: no result in 60 s (${problems.join("; ")})`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const result = await tab.evaluate(() => ({ ...globalThis.result, isolated: globalThis.crossOriginIsolated }));
  await tab.close();
  return { result, problems };
}

function assertExact({ result, problems }, what) {
  assert.equal(result.error, undefined, `${what}: ${result.error}`);
  assert.deepEqual(problems, [], `${what}: console errors`);
  assert.equal(result.simd, true, `${what}: the SIMD module`);
  assert.deepEqual(result.single, expected.single, `${what}: adjust`);
  assert.deepEqual(result.workers, expected.workers, `${what}: adjustInWorkers`);
}

async function served(dir, what, headers) {
  const { server, url } = await serve([["/", dir]], headers);
  try {
    const seen = await open(url);
    assertExact(seen, what);
    return seen;
  } finally {
    server.close();
  }
}

test("Vite builds a page that runs, with the modules and the worker emitted as files", async () => {
  const outDir = path.join(work, "vite");
  await vite.build({ root: app, logLevel: "error", configFile: false, build: { outDir, emptyOutDir: true } });
  const assets = readdirSync(path.join(outDir, "assets"));
  for (const file of [/^hsvscale-simd-.*\.wasm$/, /^hsvscale-scalar-.*\.wasm$/, /^worker-.*\.js$/]) {
    assert.ok(assets.some((a) => file.test(a)), `${file} among ${assets}`);
  }
  await served(outDir, "vite build");
});

// A free port for a server that takes only a number.
const freePort = () => new Promise((resolve) => {
  const probe = createServer().listen(0, "127.0.0.1", () => {
    const { port } = probe.address();
    probe.close(() => resolve(port));
  });
});

test("Vite's dev server serves a page that runs, given the package is not pre-bundled", async () => {
  for (const exclude of [["hsvscale"], []]) {
    const server = await vite.createServer({ root: app, logLevel: "error", configFile: false, optimizeDeps: { exclude },
      server: { host: "127.0.0.1", port: await freePort(), strictPort: true, hmr: false } });
    await server.listen();
    try {
      const seen = await open(server.resolvedUrls.local[0]);
      if (exclude.length) assertExact(seen, "vite dev");
      // Pre-bundled, the module's URL is the dev server's page: the error says what to do.
      else assert.match(seen.result.error, /hsvscale-simd\.wasm is not a WebAssembly module .*optimizeDeps\.exclude/);
    } finally {
      await server.close();
    }
  }
});

test("webpack 5 builds a page that runs", async () => {
  const outDir = path.join(work, "webpack");
  const stats = await new Promise((resolve, reject) => webpack({
    mode: "production", context: app, entry: "./main.js", output: { path: outDir, filename: "main.js", clean: true },
  }, (error, s) => (error ? reject(error) : resolve(s))));
  assert.equal(stats.hasErrors(), false, stats.toString("errors-only"));
  writeFileSync(path.join(outDir, "index.html"), page("./main.js"));
  await served(outDir, "webpack");
});

test("esbuild builds a page that runs, given the modules and the worker beside it", async () => {
  const outDir = path.join(work, "esbuild");
  await esbuild.build({ absWorkingDir: app, entryPoints: { main: "./main-esbuild.js", worker: "hsvscale/worker" },
    bundle: true, format: "esm", platform: "browser", outdir: outDir, logLevel: "error" });
  for (const name of ["hsvscale-simd.wasm", "hsvscale-scalar.wasm"]) cpSync(path.join(app, "node_modules", "hsvscale", "dist", name), path.join(outDir, name));
  writeFileSync(path.join(outDir, "index.html"), page("./main.js"));
  await served(outDir, "esbuild");
});

test("an esbuild bundle for Node finds the installed package's modules and worker", async () => {
  const outDir = path.join(app, "out");
  await esbuild.build({ absWorkingDir: app, entryPoints: ["./main-node.js"], bundle: true, format: "esm", platform: "node",
    outfile: path.join(outDir, "app.mjs"), logLevel: "error" });
  const done = spawnSync(process.execPath, [path.join(outDir, "app.mjs")], { cwd: app, encoding: "utf8" });
  assert.equal(done.status, 0, done.stderr);
  const result = JSON.parse(done.stdout);
  assert.deepEqual(result.single, expected.single);
  assert.deepEqual(result.workers, expected.workers);
});

test("the package's own files run under a strict Content-Security-Policy, cross-origin isolated", async () => {
  const dir = path.join(work, "plain");
  mkdirSync(dir);
  writeFileSync(path.join(dir, "index.html"), page("./main-plain.js"));
  writeFileSync(path.join(dir, "no-worker.html"), page("./main-no-worker.js"));
  for (const file of ["main-plain.js", "main-no-worker.js", "common.js"]) cpSync(path.join(app, file), path.join(dir, file));
  const mounts = [["/hsvscale/", path.join(app, "node_modules", "hsvscale")], ["/", dir]];
  const isolated = { "cross-origin-opener-policy": "same-origin", "cross-origin-embedder-policy": "require-corp" };
  const policy = (script) => ({ ...isolated, "content-security-policy": `default-src 'none'; script-src ${script}; worker-src 'self'; connect-src 'self'; img-src data:` });
  for (const [script, runs] of [["'self' 'wasm-unsafe-eval'", true], ["'self'", false]]) {
    const { server, url } = await serve(mounts, policy(script));
    try {
      const seen = await open(url);
      if (runs) {
        assertExact(seen, "strict CSP");
        assert.equal(seen.result.isolated, true, "cross-origin isolated: the workers ran on a SharedArrayBuffer");
        // The module by a path from the page; a worker script that is not there: the call rejects.
        const missing = await open(`${url}no-worker.html`);
        assert.match(missing.result.error, /^Error: hsvscale: a worker failed/);
        assert.equal(missing.result.status, -2);
      } else {
        // Without 'wasm-unsafe-eval' the page refuses to compile the module.
        assert.match(seen.result.error ?? "", /does not compile/, "the policy is in force");
      }
    } finally {
      server.close();
    }
  }
});
