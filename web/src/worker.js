// A page's worker of adjustInWorkers: given the compiled module by its first
// message, it adjusts each band it is sent, where it lies (a
// SharedArrayBuffer) or in the buffer it was handed, which goes back
// transferred.
import { serveJobs } from "./core.js";

const serve = serveJobs((message, transfer) => self.postMessage(message, transfer), null);
self.onmessage = (event) => serve(event.data);
