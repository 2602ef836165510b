// A Node program as esbuild bundles it: the package's files are found in the
// installed package, not beside the bundle.
import { load } from "hsvscale";
import { run } from "./common.js";

const hsv = await load();
console.log(JSON.stringify(await run(hsv, true)));
