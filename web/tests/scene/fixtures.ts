// Fixtures made in the page with the engine's own exporters, posted to the test server.
import {
  AnimationClip,
  BoxGeometry,
  CanvasTexture,
  DataTexture,
  FloatType,
  Group,
  type Material,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  NumberKeyframeTrack,
  RGBAFormat,
  SRGBColorSpace,
  Scene,
} from 'three'
import { EXRExporter, NO_COMPRESSION } from 'three/examples/jsm/exporters/EXRExporter.js'
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js'

async function put(name: string, bytes: ArrayBuffer | Uint8Array): Promise<string> {
  const r = await fetch(`/fixtures/${name}`, { method: 'PUT', body: bytes as BodyInit })
  if (!r.ok) throw new Error(`upload ${name}: ${r.status}`)
  return `${location.origin}/fixtures/${name}`
}

// Several meshes sharing one textured material (or each its own), and one 200-frame animation at
// 30 fps (none for 0 frames).
export async function makeGlb(meshes = 3, frames = 200, boxSegments = 1, materialOf?: (mesh: number) => Material): Promise<ArrayBuffer> {
  const canvas = document.createElement('canvas')
  canvas.width = canvas.height = 16
  const ctx = canvas.getContext('2d')!
  ctx.fillStyle = '#c04020'
  ctx.fillRect(0, 0, 16, 16)
  ctx.fillStyle = '#20c040'
  ctx.fillRect(0, 0, 8, 8)
  const material = new MeshStandardMaterial({ map: new CanvasTexture(canvas), metalness: 0.1, roughness: 0.6 })
  const root = new Group()
  root.name = 'exhibit'
  for (let i = 0; i < meshes; i++) {
    const mesh = new Mesh(new BoxGeometry(1, 1, 1, boxSegments, boxSegments, boxSegments), materialOf?.(i) ?? material)
    mesh.name = `part${i}`
    mesh.position.set(i - (meshes - 1) / 2, 0, 0)
    root.add(mesh)
  }
  const scene = new Scene()
  scene.add(root)
  const times = Array.from({ length: frames }, (_, f) => f / 30)
  const values = Array.from({ length: frames }, (_, f) => Math.sin(f / 20))
  const animations = frames > 0 ? [new AnimationClip('assembly', -1, [new NumberKeyframeTrack('part0.position[y]', times, values)])] : []
  return (await new GLTFExporter().parseAsync(scene, { binary: true, animations })) as ArrayBuffer
}

function namedTexture(name: string, colour: string): CanvasTexture {
  const canvas = document.createElement('canvas')
  canvas.width = canvas.height = 16
  const ctx = canvas.getContext('2d')!
  ctx.fillStyle = colour
  ctx.fillRect(0, 0, 16, 16)
  const texture = new CanvasTexture(canvas)
  texture.name = name
  return texture
}

// Two meshes: one with a colour and a normal map, one unlit with a map of its own (the scene
// shows it with a plain standard material, without that map).
export function makeTexturedGlb(): Promise<ArrayBuffer> {
  const colour = namedTexture('colour', '#c04020')
  colour.colorSpace = SRGBColorSpace
  const unlit = namedTexture('unlit', '#2040c0')
  unlit.colorSpace = SRGBColorSpace
  const materials = [new MeshStandardMaterial({ map: colour, normalMap: namedTexture('normal', '#8080ff') }), new MeshBasicMaterial({ map: unlit })]
  return makeGlb(2, 0, 1, (i) => materials[i])
}

// A valid GLB container whose document has no scene.
export function makeSceneLessGlb(): Uint8Array {
  let json = JSON.stringify({ asset: { version: '2.0' } })
  while (json.length % 4) json += ' '
  const out = new Uint8Array(12 + 8 + json.length)
  const view = new DataView(out.buffer)
  view.setUint32(0, 0x46546c67, true)
  view.setUint32(4, 2, true)
  view.setUint32(8, out.length, true)
  view.setUint32(12, json.length, true)
  view.setUint32(16, 0x4e4f534a, true)
  out.set(new TextEncoder().encode(json), 20)
  return out
}

// Radiance HDR, flat RGBE scanlines: a warm left half and a cool right half.
export function makeHdr(width = 16, height = 8): Uint8Array {
  const header = new TextEncoder().encode(`#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ${height} +X ${width}\n`)
  const pixels = new Uint8Array(width * height * 4)
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4
      pixels.set(x < width / 2 ? [200, 120, 40, 128] : [40, 120, 200, 128], o)
    }
  const out = new Uint8Array(header.length + pixels.length)
  out.set(header)
  out.set(pixels, header.length)
  return out
}

export async function makeExr(width = 16, height = 8): Promise<Uint8Array> {
  const data = new Float32Array(width * height * 4)
  for (let i = 0; i < width * height; i++) data.set([0.2, 0.9, 0.3, 1], i * 4)
  const texture = new DataTexture(data, width, height, RGBAFormat, FloatType)
  return new EXRExporter().parse(texture, { type: FloatType, compression: NO_COMPRESSION }) as unknown as Promise<Uint8Array>
}

// .splat: 32 bytes a splat (position, scale, colour, rotation).
export function makeSplat(count = 64): Uint8Array {
  const out = new Uint8Array(count * 32)
  const view = new DataView(out.buffer)
  for (let i = 0; i < count; i++) {
    const o = i * 32
    view.setFloat32(o, (i % 8) * 0.1 - 0.35, true)
    view.setFloat32(o + 4, Math.floor(i / 8) * 0.1 - 0.35, true)
    view.setFloat32(o + 8, 0, true)
    for (let k = 0; k < 3; k++) view.setFloat32(o + 12 + k * 4, 0.05, true)
    out.set([220, 60, 60, 255], o + 24)
    out.set([255, 128, 128, 128], o + 28)
  }
  return out
}

// Binary PLY with the properties splat files carry.
export function makePly(count = 64): Uint8Array {
  const props = ['x', 'y', 'z', 'f_dc_0', 'f_dc_1', 'f_dc_2', 'opacity', 'scale_0', 'scale_1', 'scale_2', 'rot_0', 'rot_1', 'rot_2', 'rot_3']
  const header = new TextEncoder().encode(
    `ply\nformat binary_little_endian 1.0\nelement vertex ${count}\n${props.map((p) => `property float ${p}`).join('\n')}\nend_header\n`,
  )
  const body = new Float32Array(count * props.length)
  for (let i = 0; i < count; i++) body.set([(i % 8) * 0.1, Math.floor(i / 8) * 0.1, 0, 1, -1, -1, 4, -3, -3, -3, 1, 0, 0, 0], i * props.length)
  const out = new Uint8Array(header.length + body.byteLength)
  out.set(header)
  out.set(new Uint8Array(body.buffer), header.length)
  return out
}

export async function makeJpeg(color: string): Promise<Blob> {
  const canvas = document.createElement('canvas')
  canvas.width = 64
  canvas.height = 32
  const ctx = canvas.getContext('2d')!
  ctx.fillStyle = color
  ctx.fillRect(0, 0, 64, 32)
  return new Promise((resolve) => canvas.toBlob((b) => resolve(b!), 'image/jpeg', 0.9))
}

export async function publishFixtures(): Promise<Record<string, string>> {
  const glb = new Uint8Array(await makeGlb())
  const urls: Record<string, string> = {}
  for (let i = 0; i < 5; i++) urls[`model${i}`] = await put(`model${i}.glb`, glb)
  urls.textured = await put('textured.glb', await makeTexturedGlb())
  urls.truncated = await put('truncated.glb', glb.slice(0, Math.floor(glb.length / 2)))
  urls.sceneLess = await put('scene-less.glb', makeSceneLessGlb())
  urls.hdr = await put('studio.hdr', makeHdr())
  urls.exr = await put('studio.EXR', await makeExr())
  urls.jpg = await put('room.jpg', new Uint8Array(await (await makeJpeg('#3060c0')).arrayBuffer()))
  urls.splat = await put('cloud.splat', makeSplat())
  urls.ply = await put('cloud.ply', makePly())
  urls.missing = `${location.origin}/fixtures/missing.glb`
  urls.notAModel = await put('not-a-model.glb', new TextEncoder().encode('plain text, not glTF'))
  return urls
}
