// A Node worker thread of adjustInWorkers: the compiled module comes in its
// workerData; each band it is sent is adjusted and answered as in a page.
import { parentPort, workerData } from "node:worker_threads";
import { serveJobs } from "./core.js";

const serve = serveJobs((message, transfer) => parentPort.postMessage(message, transfer), workerData);
parentPort.on("message", serve);
