// Builds the .wasm modules with the project's CMake build and copies them
// into web/dist/. The build directory is HSVSCALE_BUILD_DIR, else ../build.
// With --if-missing (npm pack's prepack), builds nothing when dist/ has
// both. The project's LICENSE is copied beside package.json either way, so
// that the tarball holds it.
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const dist = path.join(web, "dist");
const modules = ["hsvscale-simd.wasm", "hsvscale-scalar.wasm"];
copyFileSync(path.join(web, "..", "LICENSE"), path.join(web, "LICENSE"));
if (process.argv.includes("--if-missing") && modules.every((m) => existsSync(path.join(dist, m)))) process.exit(0);

const build = path.resolve(process.env.HSVSCALE_BUILD_DIR ?? path.join(web, "..", "build"));
const run = (args) => {
  const done = spawnSync("cmake", args, { stdio: "inherit" });
  if (done.status !== 0) process.exit(done.status ?? 1);
};
if (!existsSync(path.join(build, "CMakeCache.txt"))) run(["-S", path.join(web, ".."), "-B", build]);
run(["--build", build, "-j2", "--target", "web_package"]);
mkdirSync(dist, { recursive: true });
for (const m of modules) copyFileSync(path.join(build, "web", "dist", m), path.join(dist, m));
console.log(`build: ${modules.join(", ")} in ${dist}`);
