// What every script that loads a page here shares (the browser tests, the
// benches, the screenshot): the demo's server on 127.0.0.1 and a free port,
// and Chromium's flags for a machine whose only network is loopback.
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const serve = path.join(path.dirname(fileURLToPath(import.meta.url)), "serve.mjs");

// Without the background-networking flags Chromium keeps trying hosts it
// cannot reach.
export const chromiumArgs = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

// Starts serve.mjs for the staged package (`extra`: more of its options);
// resolves with the server and its URL once it listens, rejects if it exits
// first.
export function startServer(pkg, extra = []) {
  const server = spawn(process.execPath, [serve, "--port", "0", "--package", pkg, ...extra],
    { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    server.stdout.on("data", (d) => {
      const m = String(d).match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) resolve({ server, url: m[0] });
    });
    server.on("exit", (code) => reject(new Error(`server exited ${code}`)));
  });
}
