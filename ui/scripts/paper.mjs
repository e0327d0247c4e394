// The paper texture behind the page: a light, fine, warm-grey sheet with soft clouding, grain and
// short fibres, drawn from a fixed seed so that every build writes the same bytes. Everything that
// varies across the sheet is periodic in its size (lattices wrap, fibres wrap around the edges), so
// the picture tiles without seams. Written as an 8-bit RGB PNG with node's zlib.
//
// The tile is small: the page decodes it on every start and keeps it as a 32-bit surface, and under
// the veil a 256-pixel repeat does not show. Feature sizes are given in pixels, so the clouding,
// grain and fibres look the same at any tile size.
//
//   node scripts/paper.mjs OUT.png     writes the picture

import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { pathToFileURL } from "node:url";

export const PAPER_SEED = 0x6b656c76; // "kelv"
export const PAPER_SIZE = 256;

// mulberry32: small, fast and good enough for a texture.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const smooth = (t) => t * t * (3 - 2 * t);

// Value noise on a lattice whose cells are about `cellPixels` wide and that wraps around (a whole
// number of cells across the tile), sampled at every pixel and added to `field` with weight `amplitude`.
function addPeriodicNoise(field, size, cellPixels, amplitude, next) {
  const cells = Math.max(2, Math.round(size / cellPixels));
  const lattice = new Float32Array(cells * cells);
  for (let i = 0; i < lattice.length; i++) lattice[i] = next() * 2 - 1;
  const step = cells / size;
  for (let y = 0; y < size; y++) {
    const gy = y * step;
    const y0 = Math.floor(gy);
    const ty = smooth(gy - y0);
    const row0 = (y0 % cells) * cells;
    const row1 = ((y0 + 1) % cells) * cells;
    for (let x = 0; x < size; x++) {
      const gx = x * step;
      const x0 = Math.floor(gx);
      const tx = smooth(gx - x0);
      const c0 = x0 % cells;
      const c1 = (x0 + 1) % cells;
      const top = lattice[row0 + c0] + (lattice[row0 + c1] - lattice[row0 + c0]) * tx;
      const bottom = lattice[row1 + c0] + (lattice[row1 + c1] - lattice[row1 + c0]) * tx;
      field[y * size + x] += (top + (bottom - top) * ty) * amplitude;
    }
  }
}

// Short, slightly curved fibres, each a run of soft dots; positions wrap around the edges.
function addFibres(field, size, count, next) {
  const wrap = (v) => ((v % size) + size) % size;
  for (let f = 0; f < count; f++) {
    let x = next() * size;
    let y = next() * size;
    let angle = next() * Math.PI * 2;
    const length = 8 + next() * 46;
    const bend = (next() - 0.5) * 0.025;
    const strength = (next() < 0.7 ? -1 : 1) * (1.2 + next() * 1.6);
    for (let s = 0; s < length; s += 0.5) {
      const fade = Math.sin((s / length) * Math.PI);
      const px = Math.floor(x);
      const py = Math.floor(y);
      const fx = x - px;
      const fy = y - py;
      // Spread each dot over the four pixels around it, so the fibre has no hard edge.
      const weights = [(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy];
      const offsets = [
        [0, 0],
        [1, 0],
        [0, 1],
        [1, 1],
      ];
      for (let k = 0; k < 4; k++) {
        const index = wrap(py + offsets[k][1]) * size + wrap(px + offsets[k][0]);
        field[index] += strength * fade * weights[k] * 0.5;
      }
      x += Math.cos(angle) * 0.5;
      y += Math.sin(angle) * 0.5;
      angle += bend;
    }
  }
}

// RGB bytes, row by row, of the texture.
export function paperPixels(seed = PAPER_SEED, size = PAPER_SIZE) {
  const next = random(seed);
  const field = new Float32Array(size * size);
  addPeriodicNoise(field, size, 128, 1.2, next);
  addPeriodicNoise(field, size, 64, 1.0, next);
  addPeriodicNoise(field, size, 16, 0.7, next);
  addPeriodicNoise(field, size, 4, 0.5, next);
  for (let i = 0; i < field.length; i++) field[i] += (next() - 0.5) * 3.2; // grain
  addFibres(field, size, Math.round((size * size) / 900), next);

  const rgb = new Uint8Array(size * size * 3);
  const clamp = (v) => (v < 0 ? 0 : v > 255 ? 255 : Math.round(v));
  for (let i = 0; i < field.length; i++) {
    const light = 238 + field[i] * 2.4;
    rgb[i * 3] = clamp(light + 3);
    rgb[i * 3 + 1] = clamp(light + 1);
    rgb[i * 3 + 2] = clamp(light - 7);
  }
  return { width: size, height: size, rgb };
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// An 8-bit truecolour PNG, each scanline unfiltered.
export function encodePng({ width, height, rgb }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // truecolour
  const stride = width * 3;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0;
    raw.set(rgb.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

export function paperPng() {
  return encodePng(paperPixels());
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const out = process.argv[2];
  if (!out) {
    console.error("usage: node scripts/paper.mjs OUT.png");
    process.exit(2);
  }
  writeFileSync(out, paperPng());
}
