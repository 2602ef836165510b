// A worker of adjustInWorkers: loads the module it is given once, then
// adjusts each band it is sent, where it lies (a SharedArrayBuffer) or in
// the buffer it was handed, which goes back transferred.
import { load } from "./index.js";

const inNode = typeof process !== "undefined" && process.versions && process.versions.node;
let port, hsv;

function adjustBand(job) {
  const bytes = new Uint8Array(job.buffer, job.byteOffset, job.stride * (job.height - 1) + job.rowBytes);
  const data = job.bits === 16 && job.byteOrder === "host" ? new Uint16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2) : bytes;
  hsv.adjust({ data, width: job.width, height: job.height, layout: job.layout, bits: job.bits, maxval: job.maxval,
    byteOrder: job.byteOrder, stride: job.stride }, job.settings);
}

async function onMessage(message) {
  if (message.init) {
    hsv = await load({ wasm: message.init.module, windowBytes: message.init.windowBytes });
    return;
  }
  const { id, job } = message;
  try {
    await ready;
    adjustBand(job);
    const shared = typeof SharedArrayBuffer !== "undefined" && job.buffer instanceof SharedArrayBuffer;
    port.postMessage(shared ? { id } : { id, buffer: job.buffer }, shared ? [] : [job.buffer]);
  } catch (error) {
    port.postMessage({ id, error: { kind: error.name, message: error.message } });
  }
}

let ready;
if (inNode) {
  const threads = await import("node:worker_threads");
  port = threads.parentPort;
  ready = load({ wasm: threads.workerData.module, windowBytes: threads.workerData.windowBytes }).then((h) => { hsv = h; });
  port.on("message", onMessage);
} else {
  port = self;
  let started;
  ready = new Promise((resolve) => { started = resolve; });
  self.onmessage = (event) => {
    if (event.data.init) onMessage(event.data).then(started);
    else onMessage(event.data);
  };
}
