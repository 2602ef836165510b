// The demo's server: web/demo/ at /, the package's src/ and dist/ beside it,
// on 127.0.0.1 only. `node tools/serve.mjs [--port N] [--package DIR] [--dist DIR] [--mount /url=DIR]`;
// prints the address it listens on. Port 0 picks a free one.
import { createServer } from "node:http";
import { existsSync, createReadStream, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};

// The package served: web/ itself, or a staged copy (--package DIR). Its
// modules: its dist/ once built there (npm run build), else the staged
// package of a CMake build.
const pkg = path.resolve(option("--package", web));
function findDist() {
  const given = option("--dist", process.env.HSVSCALE_WEB_DIST) ?? (pkg !== web ? path.join(pkg, "dist") : undefined);
  const candidates = given ? [given] : [path.join(web, "dist"), path.join(web, "..", "build", "web", "package", "dist")];
  return candidates.find((dir) => existsSync(path.join(dir, "hsvscale-simd.wasm")));
}
const dist = findDist();
if (!dist) {
  console.error("serve: no hsvscale-simd.wasm found: run `npm run build` in web/ (or pass --dist DIR)");
  process.exit(1);
}
const mounts = [["/src/", path.join(pkg, "src")], ["/dist/", path.resolve(dist)], ["/", path.join(web, "demo")]];
for (let i = 0; i < args.length; ++i) {
  if (args[i] === "--mount") {
    const [url, dir] = args[++i].split("=");
    mounts.unshift([url.endsWith("/") ? url : `${url}/`, path.resolve(dir)]);
  }
}
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript",
  ".css": "text/css", ".wasm": "application/wasm", ".png": "image/png", ".jpg": "image/jpeg", ".ppm": "image/x-portable-pixmap" };

const server = createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  let pathname;
  try {
    pathname = decodeURIComponent(url.pathname);
  } catch {
    response.writeHead(400, { "content-type": "text/plain" });
    response.end("bad request: the path is not valid percent-encoded UTF-8\n");
    return;
  }
  if (pathname === "/") pathname = "/index.html";
  for (const [prefix, dir] of mounts) {
    if (!pathname.startsWith(prefix)) continue;
    const file = path.join(dir, pathname.slice(prefix.length));
    // Nothing outside the mounted directory is served.
    if (!file.startsWith(dir + path.sep) || !existsSync(file) || !statSync(file).isFile()) break;
    // Cross-origin isolated, so that the page has SharedArrayBuffer and its
    // workers adjust the photo where it lies.
    response.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream", "cache-control": "no-store",
      "cross-origin-opener-policy": "same-origin", "cross-origin-embedder-policy": "require-corp" });
    createReadStream(file).pipe(response);
    return;
  }
  response.writeHead(404, { "content-type": "text/plain" });
  response.end("not found\n");
});
server.listen(Number(option("--port", process.env.PORT ?? 8080)), "127.0.0.1", () => {
  console.log(`hsvscale demo: http://127.0.0.1:${server.address().port}/`);
});
