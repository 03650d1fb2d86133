// Generates the page's static files under web/public: the 45 studio environment maps, the three
// earth textures, the white background, two small images and the page icon. None of them is
// available from anywhere, so they are drawn here: deterministic (a seeded generator, no clock),
// at a modest resolution. Files are skipped when a stamp says this script already wrote them.
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import jpeg from 'jpeg-js'
import { PNG } from 'pngjs'

const here = dirname(fileURLToPath(import.meta.url))
const publicDir = join(here, '..', 'public')
const ENV_W = 1024
const ENV_H = 512
const EARTH_W = 1024
const EARTH_H = 512

// ---- helpers ---------------------------------------------------------------------------------

// mulberry32: small, fast and good enough for picking light layouts.
function rng(seed) {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

const clamp = (x, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, x))
const mix = (a, b, t) => a + (b - a) * t
const smooth = (e0, e1, x) => {
  const t = clamp((x - e0) / (e1 - e0))
  return t * t * (3 - 2 * t)
}

function writeAtomic(path, bytes) {
  mkdirSync(dirname(path), { recursive: true })
  const tmp = `${path}.${process.pid}.tmp`
  writeFileSync(tmp, bytes)
  renameSync(tmp, path)
}

// The shade function writes one pixel's channels into px (alpha stays 255 unless it sets it);
// values are clamped to bytes, so shaders can work in unbounded floats.
function rgbaPixels(width, height, shade) {
  const data = Buffer.alloc(width * height * 4)
  const px = [0, 0, 0, 255]
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      px[3] = 255
      shade(x, y, px)
      const i = (y * width + x) * 4
      for (let c = 0; c < 4; c++) data[i + c] = clamp(px[c], 0, 255)
    }
  }
  return data
}

function jpegBytes(width, height, shade, quality = 85) {
  return jpeg.encode({ data: rgbaPixels(width, height, shade), width, height }, quality).data
}

function pngBytes(width, height, shade) {
  const png = new PNG({ width, height })
  png.data = rgbaPixels(width, height, shade)
  return PNG.sync.write(png, { colorType: 6 })
}

// Value noise on a lattice that wraps around in x, so the earth textures have no seam.
function makeNoise(seed, period) {
  const r = rng(seed)
  const size = 256
  const table = new Float32Array(size * size)
  for (let i = 0; i < table.length; i++) table[i] = r()
  const at = (x, y) => table[(((y % size) + size) % size) * size + (((x % period) + period) % period)]
  return (x, y) => {
    const xi = Math.floor(x)
    const yi = Math.floor(y)
    const fx = x - xi
    const fy = y - yi
    const sx = fx * fx * (3 - 2 * fx)
    const sy = fy * fy * (3 - 2 * fy)
    const a = mix(at(xi, yi), at(xi + 1, yi), sx)
    const b = mix(at(xi, yi + 1), at(xi + 1, yi + 1), sx)
    return mix(a, b, sy)
  }
}

function fbm(noise, x, y, octaves) {
  let sum = 0
  let amp = 0.5
  let norm = 0
  let f = 1
  for (let o = 0; o < octaves; o++) {
    sum += amp * noise(x * f, y * f)
    norm += amp
    amp *= 0.5
    f *= 2
  }
  return sum / norm
}

// ---- studio environment maps -------------------------------------------------------------------

// An equirectangular studio: a dark floor, a soft ceiling gradient, a horizon band and a few
// rectangular soft boxes; metal materials show these as clean reflections.
function environmentMap(index) {
  const r = rng(0x5eed0000 + index * 7919)
  const warm = mix(-0.08, 0.08, r())
  const ceiling = mix(40, 120, r())
  const floor = mix(8, 35, r())
  const horizon = mix(60, 150, r())
  const panels = []
  const count = 2 + Math.floor(r() * 4)
  for (let i = 0; i < count; i++) {
    panels.push({
      lon: r(),
      lat: mix(0.12, 0.45, r()),
      w: mix(0.04, 0.16, r()),
      h: mix(0.05, 0.22, r()),
      power: mix(170, 255, r()),
      soft: mix(0.004, 0.03, r()),
    })
  }
  const ring = r() < 0.4 ? { lat: mix(0.08, 0.2, r()), width: mix(0.01, 0.025, r()), power: mix(120, 220, r()) } : null
  return jpegBytes(ENV_W, ENV_H, (x, y, px) => {
    const u = (x + 0.5) / ENV_W
    const v = (y + 0.5) / ENV_H
    let l
    if (v < 0.5) l = mix(ceiling, horizon, smooth(0, 0.5, v) ** 2)
    else l = mix(horizon * 0.6, floor, smooth(0.5, 0.75, v))
    for (const p of panels) {
      let du = Math.abs(u - p.lon)
      du = Math.min(du, 1 - du)
      const ex = smooth(p.w / 2 + p.soft, p.w / 2 - p.soft, du)
      const ey = smooth(p.h / 2 + p.soft, p.h / 2 - p.soft, Math.abs(v - p.lat))
      l = Math.max(l, mix(l, p.power, ex * ey))
    }
    if (ring) l = Math.max(l, mix(l, ring.power, smooth(ring.width, 0, Math.abs(v - ring.lat))))
    px[0] = l * (1 + warm)
    px[1] = l
    px[2] = l * (1 - warm)
  })
}

// ---- earth ------------------------------------------------------------------------------------

function earthFields() {
  const continents = makeNoise(4242, 8)
  const detail = makeNoise(777, 64)
  const clouds = makeNoise(9001, 32)
  const height = new Float32Array(EARTH_W * EARTH_H)
  const cloud = new Float32Array(EARTH_W * EARTH_H)
  for (let y = 0; y < EARTH_H; y++) {
    for (let x = 0; x < EARTH_W; x++) {
      const u = x / EARTH_W
      const v = y / EARTH_H
      const h = fbm(continents, u * 8, v * 4, 5) * 0.8 + fbm(detail, u * 64, v * 32, 3) * 0.2
      height[y * EARTH_W + x] = h
      cloud[y * EARTH_W + x] = smooth(0.5, 0.75, fbm(clouds, u * 32, v * 16, 5))
    }
  }
  // Sea level at the 65th percentile of heights: roughly the real share of ocean.
  const sorted = Float32Array.from(height).sort()
  return { height, cloud, sea: sorted[Math.floor(sorted.length * 0.65)] }
}

function earthDay(f) {
  return jpegBytes(EARTH_W, EARTH_H, (x, y, px) => {
    const h = f.height[y * EARTH_W + x]
    const lat = Math.abs(y / EARTH_H - 0.5) * 2
    if (lat > 0.93 || (lat > 0.86 && h > f.sea)) {
      px[0] = 235
      px[1] = 240
      px[2] = 245
    } else if (h < f.sea) {
      const d = smooth(f.sea - 0.2, f.sea, h)
      px[0] = mix(8, 30, d)
      px[1] = mix(30, 90, d)
      px[2] = mix(80, 150, d)
    } else {
      const t = smooth(f.sea, f.sea + 0.25, h)
      const dry = smooth(0.1, 0.45, 1 - lat) * 0.6
      px[0] = mix(mix(50, 150, dry), 130, t)
      px[1] = mix(mix(110, 130, dry), 110, t)
      px[2] = mix(40, 70, t)
    }
  })
}

function earthNight(f) {
  const lights = makeNoise(31337, 128)
  return jpegBytes(EARTH_W, EARTH_H, (x, y, px) => {
    const h = f.height[y * EARTH_W + x]
    const lat = Math.abs(y / EARTH_H - 0.5) * 2
    let l = 0
    if (h > f.sea && lat < 0.75) {
      const n = lights((x / EARTH_W) * 128, (y / EARTH_H) * 64)
      l = smooth(0.62, 0.8, n) * smooth(f.sea, f.sea + 0.03, h)
    }
    px[0] = 4 + 250 * l
    px[1] = 6 + 190 * l
    px[2] = 14 + 90 * l
  })
}

// Bump in red, roughness in green (smooth sea, rough land), clouds in blue.
function earthBumpRoughnessClouds(f) {
  return jpegBytes(EARTH_W, EARTH_H, (x, y, px) => {
    const i = y * EARTH_W + x
    const h = f.height[i]
    px[0] = h < f.sea ? 0 : 255 * smooth(f.sea, f.sea + 0.3, h)
    px[1] = h < f.sea ? 60 : 220
    px[2] = 255 * f.cloud[i]
  })
}

// ---- small images -----------------------------------------------------------------------------

const PLAY_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">
  <circle cx="32" cy="32" r="30" fill="rgba(0,0,0,0.45)" stroke="#ffffff" stroke-width="3"/>
  <path d="M26 20 L46 32 L26 44 Z" fill="#ffffff"/>
</svg>
`

const ICON_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128" width="128" height="128">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#29334a"/>
      <stop offset="1" stop-color="#0f141f"/>
    </linearGradient>
  </defs>
  <rect width="128" height="128" rx="23" fill="url(#bg)"/>
  <path d="M64 25.4 L97.3 44.7 L64 64 L30.7 44.7 Z" fill="#8cbff2"/>
  <path d="M30.7 44.7 L64 64 L64 102.6 L30.7 83.3 Z" fill="#698fb6"/>
  <path d="M97.3 44.7 L64 64 L64 102.6 L97.3 83.3 Z" fill="#4d6985"/>
</svg>
`

// A code-like square pattern (finder squares and seeded modules) for the placeholder image.
function codeImage() {
  const modules = 29
  const scale = 8
  const quiet = 4
  const size = (modules + quiet * 2) * scale
  const r = rng(2024)
  const grid = []
  for (let y = 0; y < modules; y++) {
    grid.push([])
    for (let x = 0; x < modules; x++) grid[y].push(r() < 0.5)
  }
  const finder = (ox, oy) => {
    for (let y = -1; y < 8; y++)
      for (let x = -1; x < 8; x++) {
        const gx = ox + x
        const gy = oy + y
        if (gx < 0 || gy < 0 || gx >= modules || gy >= modules) continue
        const ring = Math.max(Math.abs(x - 3), Math.abs(y - 3))
        grid[gy][gx] = ring !== 2 && ring !== 4
      }
  }
  finder(0, 0)
  finder(modules - 7, 0)
  finder(0, modules - 7)
  return pngBytes(size, size, (x, y, px) => {
    const gx = Math.floor(x / scale) - quiet
    const gy = Math.floor(y / scale) - quiet
    const dark = gx >= 0 && gy >= 0 && gx < modules && gy < modules && grid[gy][gx]
    const c = dark ? 0 : 255
    px[0] = px[1] = px[2] = c
  })
}

// ---- main -------------------------------------------------------------------------------------

const outputs = []
for (let i = 1; i <= 45; i++) {
  const name = `GSG_PRO_STUDIOS_METAL_${String(i).padStart(3, '0')}.jpg`
  outputs.push({ path: join('HDRIs', name), make: () => environmentMap(i) })
}
let earth = null
const fields = () => (earth ??= earthFields())
outputs.push({ path: 'demo/earth/earth_day_4096.jpg', make: () => earthDay(fields()) })
outputs.push({ path: 'demo/earth/earth_night_4096.jpg', make: () => earthNight(fields()) })
outputs.push({ path: 'demo/earth/earth_bump_roughness_clouds_4096.jpg', make: () => earthBumpRoughnessClouds(fields()) })
outputs.push({
  path: 'whitebg.png',
  make: () =>
    pngBytes(1920, 1080, (x, y, px) => {
      px[0] = px[1] = px[2] = 255
    }),
})
outputs.push({ path: '播放.svg', make: () => Buffer.from(PLAY_SVG) })
outputs.push({ path: 'code.png', make: () => codeImage() })
outputs.push({ path: 'pvq.svg', make: () => Buffer.from(ICON_SVG) })

// The stamp names this script's own content: editing the drawing code regenerates everything.
const selfHash = createHash('sha256')
  .update(readFileSync(fileURLToPath(import.meta.url)))
  .digest('hex')
const stampPath = join(publicDir, '.generated-static')
const fresh = existsSync(stampPath) && readFileSync(stampPath, 'utf8') === selfHash && outputs.every((o) => existsSync(join(publicDir, o.path)))
if (fresh) {
  console.log('generate-static: up to date')
} else {
  for (const o of outputs) writeAtomic(join(publicDir, o.path), o.make())
  writeAtomic(stampPath, selfHash)
  console.log(`generate-static: wrote ${outputs.length} files under public/`)
}
