// A page's entry as Vite and webpack build it: the package as it comes.
import { load } from "hsvscale";
import { run, report } from "./common.js";

report(load().then((hsv) => run(hsv)));
