// The soak's exhibits, made at run time: GLB models of 5 to 20 MB (a dense mesh and photo-like
// JPEG textures), a Gaussian splat file, a video clip and a background picture, all written into
// the data home's sitepack and saved headless before the program starts.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { invokeHeadless, run } from '../../tests/e2e/lib/harness.mjs'
import { exhibitRecord } from '../../tests/e2e/lib/exhibits.mjs'
import { glbContainer } from '../../tests/e2e/lib/scene.mjs'

const MB = 1048576
// Model sizes and how many distinct textures each material carries (base colour, normal,
// metal-roughness, occlusion, emission).
const MODELS = [
  { name: 'soak-5mb', bytes: 5 * MB, textures: 2 },
  { name: 'soak-10mb', bytes: 10 * MB, textures: 3 },
  { name: 'soak-15mb', bytes: 15 * MB, textures: 4 },
  { name: 'soak-20mb', bytes: 20 * MB, textures: 5 },
]
const TEXTURE_SLOTS = ['baseColorTexture', 'normalTexture', 'metallicRoughnessTexture', 'occlusionTexture', 'emissiveTexture']
const HDR_MAPS = ['HDRIs/GSG_PRO_STUDIOS_METAL_010.jpg', 'HDRIs/GSG_PRO_STUDIOS_METAL_020.jpg', 'HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg']

async function ffmpeg(args) {
  const r = await run('ffmpeg', ['-v', 'error', '-y', ...args])
  if (r.code !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`)
}

// Smooth colour fields with grain: decodes like a photograph and compresses like one.
async function photo(path, width, height, seed) {
  await ffmpeg(['-f', 'lavfi', '-i', `gradients=s=${width}x${height}:seed=${seed}:n=6,noise=alls=3:allf=u`, '-frames:v', '1', '-q:v', '14', path])
  return readFileSync(path)
}

const pad4 = (b) => Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)])

// A UV sphere of about `vertices` vertices with positions, normals and texture coordinates.
function sphere(vertices) {
  const rings = Math.max(8, Math.floor(Math.sqrt(vertices / 2)))
  const segments = Math.max(8, Math.floor(vertices / (rings + 1)) - 1)
  const count = (rings + 1) * (segments + 1)
  const pos = new Float32Array(count * 3)
  const nor = new Float32Array(count * 3)
  const uv = new Float32Array(count * 2)
  let v = 0
  for (let r = 0; r <= rings; r++) {
    const phi = (r / rings) * Math.PI
    for (let s = 0; s <= segments; s++, v++) {
      const theta = (s / segments) * 2 * Math.PI
      const n = [Math.sin(phi) * Math.cos(theta), Math.cos(phi), Math.sin(phi) * Math.sin(theta)]
      nor.set(n, v * 3)
      pos.set(
        n.map((c) => c * 0.5),
        v * 3,
      )
      uv.set([s / segments, r / rings], v * 2)
    }
  }
  const idx = new Uint32Array(rings * segments * 6)
  let i = 0
  for (let r = 0; r < rings; r++)
    for (let s = 0; s < segments; s++) {
      const a = r * (segments + 1) + s
      const b = a + segments + 1
      idx.set([a, b, a + 1, b, b + 1, a + 1], i)
      i += 6
    }
  return { count, pos, nor, uv, idx }
}

// A GLB of one textured sphere: the textures' bytes plus a mesh filling the rest of `bytes`.
export function texturedGlb(images, bytes) {
  const imageBytes = images.reduce((n, b) => n + b.length, 0)
  const geometry = sphere(Math.max(1000, Math.floor((bytes - imageBytes) / 56)))
  const parts = [geometry.pos, geometry.nor, geometry.uv, geometry.idx].map((a) => Buffer.from(a.buffer))
  const blobs = [...parts, ...images]
  const views = []
  let offset = 0
  const body = []
  for (const [i, b] of blobs.entries()) {
    const padded = pad4(b)
    views.push({ buffer: 0, byteOffset: offset, byteLength: b.length, ...(i < 3 ? { target: 34962 } : i === 3 ? { target: 34963 } : {}) })
    body.push(padded)
    offset += padded.length
  }
  const bin = Buffer.concat(body)
  const material = { pbrMetallicRoughness: { metallicFactor: 0.3, roughnessFactor: 0.6 } }
  images.forEach((_, i) => {
    const slot = TEXTURE_SLOTS[i]
    if (slot === 'baseColorTexture' || slot === 'metallicRoughnessTexture') material.pbrMetallicRoughness[slot] = { index: i }
    else material[slot] = { index: i }
  })
  if (material.emissiveTexture) material.emissiveFactor = [0.2, 0.2, 0.2]
  const doc = {
    asset: { version: '2.0', generator: 'pvq soak' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0, name: 'sphere' }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0, NORMAL: 1, TEXCOORD_0: 2 }, indices: 3, material: 0 }] }],
    materials: [material],
    textures: images.map((_, i) => ({ source: i, sampler: 0 })),
    samplers: [{ magFilter: 9729, minFilter: 9987, wrapS: 10497, wrapT: 10497 }],
    images: images.map((_, i) => ({ bufferView: 4 + i, mimeType: 'image/jpeg' })),
    accessors: [
      { bufferView: 0, componentType: 5126, count: geometry.count, type: 'VEC3', min: [-0.5, -0.5, -0.5], max: [0.5, 0.5, 0.5] },
      { bufferView: 1, componentType: 5126, count: geometry.count, type: 'VEC3' },
      { bufferView: 2, componentType: 5126, count: geometry.count, type: 'VEC2' },
      { bufferView: 3, componentType: 5125, count: geometry.idx.length, type: 'SCALAR' },
    ],
    bufferViews: views,
    buffers: [{ byteLength: bin.length }],
  }
  return glbContainer(doc, bin)
}

// The antimatter15 .splat layout: position (3 floats), scale (3 floats), colour (4 bytes),
// rotation (4 bytes), 32 bytes a splat.
function splatFile(count) {
  const b = Buffer.alloc(count * 32)
  let seed = 7
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648
  for (let i = 0; i < count; i++) {
    const o = i * 32
    for (let k = 0; k < 3; k++) b.writeFloatLE(rnd() - 0.5, o + k * 4)
    for (let k = 0; k < 3; k++) b.writeFloatLE(0.002 + rnd() * 0.01, o + 12 + k * 4)
    for (let k = 0; k < 3; k++) b[o + 24 + k] = Math.floor(rnd() * 255)
    b[o + 27] = 220
    b[o + 28] = 255
    b[o + 29] = b[o + 30] = b[o + 31] = 128
  }
  return b
}

// Writes the files and saves the exhibits, the background and the loop settings into `home`.
// Answers what was made, for the report.
export async function prepareSoak(home, { loopTime = '1' } = {}) {
  const dir = join(home.dataDir, 'sitepack', 'soak')
  mkdirSync(dir, { recursive: true })
  const textures = []
  for (let i = 0; i < TEXTURE_SLOTS.length; i++) textures.push(await photo(join(dir, `texture-${i}.jpg`), 2048, 2048, 11 + i))
  const made = []
  let order = 0
  const save = async (item, config) => {
    const id = await invokeHeadless(home, 'save_exhibit', { item: exhibitRecord({ sort_order: order++, ...item }) })
    await invokeHeadless(home, 'save_exhibit_config', { exhibitId: id, config })
  }
  for (const [i, m] of MODELS.entries()) {
    const glb = texturedGlb(textures.slice(0, m.textures), m.bytes)
    writeFileSync(join(dir, `${m.name}.glb`), glb)
    made.push(`${m.name}.glb ${(glb.length / MB).toFixed(1)} MB, ${m.textures} textures of 2048x2048`)
    await save({ project_name: m.name, model_path: `/sitepack/soak/${m.name}.glb` }, { name: m.name, hdrmap: HDR_MAPS[i % HDR_MAPS.length] })
    // The video sits between the models, so that the loop goes from a clip back to a model.
    if (i === 1) {
      await ffmpeg([
        '-f',
        'lavfi',
        '-i',
        'testsrc2=size=1280x720:rate=30',
        '-t',
        '4',
        '-c:v',
        'libx264',
        '-pix_fmt',
        'yuv420p',
        '-preset',
        'ultrafast',
        join(dir, 'clip.mp4'),
      ])
      await save(
        { project_name: 'soak-video', item_type: 'vd', video_path: '/sitepack/soak/clip.mp4' },
        { name: 'soak-video', video: { mode: 'loop' } },
      )
      made.push('clip.mp4 4 s 1280x720 H.264, loop mode')
    }
  }
  writeFileSync(join(dir, 'splat.splat'), splatFile(100000))
  await save({ project_name: 'soak-splat', item_type: 'gaussian_test', model_path: '/sitepack/soak/splat.splat' }, { name: 'soak-splat' })
  made.push('splat.splat 100,000 splats (the loop walks only models and videos; it is listed, not shown)')
  await photo(join(dir, 'background.jpg'), 1920, 1080, 5)
  const background = {
    name: 'soak',
    preview_path: null,
    src_path: '/sitepack/soak/background.jpg',
    item_type: 'img',
    reflection_hdri_path: HDR_MAPS[0],
    sort_order: 0,
  }
  const backgroundId = await invokeHeadless(home, 'save_background', { item: background })
  made.push('background.jpg 1920x1080 image background with a reflection map')
  for (const [key, value] of [
    ['default_background_id', String(backgroundId)],
    ['auto_loop', 'true'],
    ['loop_time', loopTime],
  ])
    await invokeHeadless(home, 'set_setting', { key, value })
  return made
}
