// Writes a PNG (8-bit RGB) of a binary PPM: how the demo's bundled sample is
// made from the project's own bench generator:
//   build/bench/make_image camera 1600 1000 | node tools/ppm-to-png.mjs > demo/sample.png
import { deflateSync } from "node:zlib";

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const ppm = Buffer.concat(chunks);
let at = 0;
const token = () => {
  while (/\s/.test(String.fromCharCode(ppm[at]))) ++at;
  const start = at;
  while (!/\s/.test(String.fromCharCode(ppm[at]))) ++at;
  return ppm.subarray(start, at).toString();
};
if (token() !== "P6") throw new Error("not a binary PPM");
const width = Number(token()), height = Number(token());
if (Number(token()) !== 255) throw new Error("only maxval 255");
const pixels = ppm.subarray(at + 1, at + 1 + width * height * 3);

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  data.copy(out, 8);
  out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
};
const header = Buffer.alloc(13);
header.writeUInt32BE(width, 0);
header.writeUInt32BE(height, 4);
header[8] = 8; // bits
header[9] = 2; // RGB
const rows = Buffer.alloc(height * (1 + width * 3));
for (let y = 0; y < height; ++y) {
  rows[y * (1 + width * 3)] = 0; // no filter
  pixels.copy(rows, y * (1 + width * 3) + 1, y * width * 3, (y + 1) * width * 3);
}
process.stdout.write(Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header),
  chunk("IDAT", deflateSync(rows, { level: 9 })), chunk("IEND", Buffer.alloc(0))]));
