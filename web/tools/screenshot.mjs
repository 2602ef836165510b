// Makes docs/web-demo.png: the demo in headless Chromium with its sample
// photo adjusted (saturation +45, value -10, hue +20), compared at 45 %.
// Waits for the full adjustment and two frames of drawing, and refuses to
// save a page whose canvases are blank.
//
//   node tools/screenshot.mjs [--package DIR] [--out FILE]
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromiumArgs, startServer } from "./local-page.mjs";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const pkg = path.resolve(option("--package", path.join(web, "..", "build", "web", "package")));
const out = path.resolve(option("--out", path.join(web, "..", "docs", "web-demo.png")));
const { chromium } = createRequire(path.join(web, "package.json"))("playwright-core");

const { server, url } = await startServer(pkg);
const browser = await chromium.launch({ executablePath: process.env.HSVSCALE_CHROMIUM ?? "/usr/bin/chromium", headless: true,
  args: chromiumArgs });
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 820 } });
  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", { timeout: 60000 });
  await page.evaluate(async () => {
    for (const [id, value] of [["saturation", 45], ["value", -10], ["hue", 20]]) {
      const input = document.getElementById(id);
      input.value = String(value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
    }
    await window.hsvDemo.idle();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  });
  // Each canvas must hold a picture: many colours, not one flat fill.
  const colours = await page.evaluate(() => ["before", "after"].map((id) => {
    const canvas = document.getElementById(id);
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const seen = new Set();
    for (let i = 0; i < data.length; i += 4 * 97) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
    return seen.size;
  }));
  if (colours.some((n) => n < 100)) throw new Error(`a canvas is blank or flat (colours sampled: ${colours.join(", ")})`);
  const box = await page.locator("#stage").boundingBox();
  await page.mouse.move(box.x + box.width * 0.45, box.y + box.height / 2);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.screenshot({ path: out });
  console.log(`${out}: canvases of ${colours.join(" and ")} sampled colours; ${await page.textContent("#timing")}`);
} finally {
  await browser.close();
  server.kill();
}
