// Helpers for driving the 3D scene inside the real program: a small GLB written by hand, the
// scene modules bundled with the page's own toolchain, and PNG screenshots read as pixels.
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const web = fileURLToPath(new URL('../../../web/', import.meta.url))
const requireFromWeb = createRequire(join(web, 'package.json'))

// A box with normals and one standard material: the smallest model that shows as a solid patch of
// colour (opaque unless `alpha` < 1 makes it blend), or with `image` (PNG bytes) as its colour
// map. Written by hand so the test needs no exporter and no engine on the Node side.
export function glbBox({ size = 1, color = [0.9, 0.1, 0.1], alpha = 1, image = null } = {}) {
  const h = size / 2
  const faces = [
    [
      [1, 0, 0],
      [
        [h, -h, -h],
        [h, h, -h],
        [h, h, h],
        [h, -h, h],
      ],
    ],
    [
      [-1, 0, 0],
      [
        [-h, -h, h],
        [-h, h, h],
        [-h, h, -h],
        [-h, -h, -h],
      ],
    ],
    [
      [0, 1, 0],
      [
        [-h, h, -h],
        [-h, h, h],
        [h, h, h],
        [h, h, -h],
      ],
    ],
    [
      [0, -1, 0],
      [
        [-h, -h, h],
        [-h, -h, -h],
        [h, -h, -h],
        [h, -h, h],
      ],
    ],
    [
      [0, 0, 1],
      [
        [-h, -h, h],
        [h, -h, h],
        [h, h, h],
        [-h, h, h],
      ],
    ],
    [
      [0, 0, -1],
      [
        [h, -h, -h],
        [-h, -h, -h],
        [-h, h, -h],
        [h, h, -h],
      ],
    ],
  ]
  const positions = []
  const normals = []
  const indices = []
  for (const [n, quad] of faces) {
    const base = positions.length / 3
    for (const v of quad) {
      positions.push(...v)
      normals.push(...n)
    }
    indices.push(base, base + 1, base + 2, base, base + 2, base + 3)
  }
  const pos = Buffer.from(new Float32Array(positions).buffer)
  const nor = Buffer.from(new Float32Array(normals).buffer)
  const idx = Buffer.from(new Uint16Array(indices).buffer)
  const bin = Buffer.concat([pos, nor, idx, Buffer.alloc((4 - (idx.length % 4)) % 4)])
  const doc = boxDocument(h, color, alpha, pos, nor, idx, bin)
  if (!image) return glbContainer(doc, bin)
  // Each face maps the whole picture; the picture follows the box's data in the binary chunk.
  const uv = Buffer.from(new Float32Array(faces.flatMap(() => [0, 0, 1, 0, 1, 1, 0, 1])).buffer)
  const pad = (b) => Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)])
  const withTexture = Buffer.concat([bin, uv, pad(image)])
  doc.bufferViews.push(
    { buffer: 0, byteOffset: bin.length, byteLength: uv.length, target: 34962 },
    { buffer: 0, byteOffset: bin.length + uv.length, byteLength: image.length },
  )
  doc.accessors.push({ bufferView: 3, componentType: 5126, count: 24, type: 'VEC2' })
  doc.meshes[0].primitives[0].attributes.TEXCOORD_0 = 3
  doc.images = [{ bufferView: 4, mimeType: 'image/png' }]
  doc.textures = [{ source: 0 }]
  doc.materials[0].pbrMetallicRoughness.baseColorTexture = { index: 0 }
  doc.buffers[0].byteLength = withTexture.length
  return glbContainer(doc, withTexture)
}

function boxDocument(h, color, alpha, pos, nor, idx, bin) {
  return {
    asset: { version: '2.0', generator: 'pvq e2e' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0, name: 'box' }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0, NORMAL: 1 }, indices: 2, material: 0 }] }],
    materials: [
      {
        pbrMetallicRoughness: { baseColorFactor: [...color, alpha], metallicFactor: 0, roughnessFactor: 0.6 },
        ...(alpha < 1 ? { alphaMode: 'BLEND' } : {}),
      },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 24, type: 'VEC3', min: [-h, -h, -h], max: [h, h, h] },
      { bufferView: 1, componentType: 5126, count: 24, type: 'VEC3' },
      { bufferView: 2, componentType: 5123, count: 36, type: 'SCALAR' },
    ],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: pos.length, target: 34962 },
      { buffer: 0, byteOffset: pos.length, byteLength: nor.length, target: 34962 },
      { buffer: 0, byteOffset: pos.length + nor.length, byteLength: idx.length, target: 34963 },
    ],
    buffers: [{ byteLength: bin.length }],
  }
}

// A GLB file of a glTF document and its binary chunk (padded to 4 bytes by the caller).
export function glbContainer(doc, bin) {
  let json = Buffer.from(JSON.stringify(doc))
  json = Buffer.concat([json, Buffer.alloc((4 - (json.length % 4)) % 4, 0x20)])
  const header = Buffer.alloc(12)
  header.writeUInt32LE(0x46546c67, 0)
  header.writeUInt32LE(2, 4)
  header.writeUInt32LE(12 + 8 + json.length + 8 + bin.length, 8)
  const chunk = (type, body) => {
    const c = Buffer.alloc(8)
    c.writeUInt32LE(body.length, 0)
    c.writeUInt32LE(type, 4)
    return Buffer.concat([c, body])
  }
  return Buffer.concat([header, chunk(0x4e4f534a, json), chunk(0x004e4942, bin)])
}

// Bundles `entry` (a module that may import from web/src) into one classic script with the
// page's own vite, in memory. The program's page admits no script from outside, so the test
// hands the text to the driver, whose scripts run as the page's own.
export async function bundleForPage(entry) {
  const { build } = await import(pathToFileURL(requireFromWeb.resolve('vite')).href)
  const { default: vue } = await import(pathToFileURL(requireFromWeb.resolve('@vitejs/plugin-vue')).href)
  const out = await build({
    configFile: false,
    root: web,
    logLevel: 'warn',
    plugins: [vue()],
    define: { 'process.env.NODE_ENV': JSON.stringify('production') },
    build: {
      write: false,
      minify: true,
      lib: { entry, formats: ['iife'], name: 'pvqE2eBundle', fileName: () => 'bundle.js' },
      rollupOptions: { output: { inlineDynamicImports: true } },
    },
  })
  const outputs = (Array.isArray(out) ? out : [out]).flatMap((o) => o.output)
  const chunk = outputs.find((o) => o.type === 'chunk' && o.isEntry)
  if (!chunk) throw new Error(`no script came out of bundling ${entry}`)
  return chunk.code
}

// Decodes a PNG (the driver's screenshots) into { width, height, pixel(x, y) -> [r, g, b, a] }.
export function decodePng(base64) {
  const { PNG } = requireFromWeb('pngjs')
  const png = PNG.sync.read(Buffer.from(base64, 'base64'))
  return {
    width: png.width,
    height: png.height,
    pixel(x, y) {
      const o = (Math.floor(y) * png.width + Math.floor(x)) * 4
      return Array.from(png.data.subarray(o, o + 4))
    },
  }
}
