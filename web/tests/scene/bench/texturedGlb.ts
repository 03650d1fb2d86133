// A GLB like an operator's exhibit, made in the page with the engine's exporter: dense meshes, each
// with its own material whose colour map is a JPEG and whose normal map (when there are any) a PNG.
// The default is the earlier bench model (2048 px maps); `photoModel` is a scanned-looking one:
// JPEG colour and normal maps of 2-4K only, about 20 MB in all.
import { CanvasTexture, MeshStandardMaterial, type Texture } from 'three'
import { makeGlb } from '../fixtures'

export interface TexturedGlbOptions {
  meshes?: number
  jpegs?: number
  pngs?: number
  size?: number
  // Sizes of the JPEG maps, one per map (over `jpegs` and `size`); `jpegNormals` of them, from
  // the end, are normal maps.
  jpegSizes?: number[]
  jpegNormals?: number
  boxSegments?: number
}

export const photoModel: TexturedGlbOptions = { meshes: 8, jpegSizes: [4096, 4096, 2048, 2048, 4096, 2048], jpegNormals: 2, pngs: 0, boxSegments: 40 }

// Deterministic noise, so that every run of the benchmark compresses the same pictures.
function random(seed: number): () => number {
  let s = seed >>> 0
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0
    return s / 4294967296
  }
}

// Coarse noise blown up to the full size, with shapes and lines over it: compresses like a photo,
// not like flat colour or pure noise.
function paint(size: number, seed: number, normalMap: boolean): HTMLCanvasElement {
  const next = random(seed)
  const coarse = document.createElement('canvas')
  coarse.width = coarse.height = 256
  const c = coarse.getContext('2d')!
  const noise = c.createImageData(256, 256)
  for (let i = 0; i < noise.data.length; i += 4) {
    const v = next()
    noise.data.set(normalMap ? [118 + v * 20, 118 + (1 - v) * 20, 255, 255] : [60 + v * 180, 40 + next() * 160, 30 + next() * 200, 255], i)
  }
  c.putImageData(noise, 0, 0)
  const canvas = document.createElement('canvas')
  canvas.width = canvas.height = size
  const ctx = canvas.getContext('2d')!
  ctx.imageSmoothingEnabled = true
  ctx.drawImage(coarse, 0, 0, size, size)
  for (let i = 0; i < 200; i++) {
    ctx.fillStyle = normalMap ? `rgb(${100 + next() * 56}, ${100 + next() * 56}, 255)` : `hsl(${next() * 360}, 60%, ${30 + next() * 40}%)`
    ctx.beginPath()
    ctx.arc(next() * size, next() * size, 8 + next() * size * 0.05, 0, Math.PI * 2)
    ctx.fill()
  }
  ctx.strokeStyle = normalMap ? 'rgb(128, 100, 255)' : 'rgba(20, 20, 20, 0.6)'
  for (let i = 0; i < 300; i++) {
    ctx.lineWidth = 1 + next() * 3
    ctx.beginPath()
    ctx.moveTo(next() * size, next() * size)
    ctx.lineTo(next() * size, next() * size)
    ctx.stroke()
  }
  // Fine grain on top: what a camera or a scanner leaves in a real texture.
  const grain = ctx.getImageData(0, 0, size, size)
  for (let i = 0; i < grain.data.length; i += 4) {
    const g = (next() - 0.5) * (normalMap ? 6 : 14)
    grain.data[i] += g
    grain.data[i + 1] += g
    if (!normalMap) grain.data[i + 2] += g
  }
  ctx.putImageData(grain, 0, 0)
  return canvas
}

function texture(canvas: HTMLCanvasElement, mimeType: string): Texture {
  const t = new CanvasTexture(canvas)
  t.userData.mimeType = mimeType
  return t
}

export async function makeTexturedGlb(options: TexturedGlbOptions = {}): Promise<ArrayBuffer> {
  const { meshes = 8, jpegs = 4, pngs = 2, size = 2048, boxSegments = 60, jpegNormals = 0 } = options
  const jpegSizes = options.jpegSizes ?? Array<number>(jpegs).fill(size)
  const colourSizes = jpegSizes.slice(0, jpegSizes.length - jpegNormals)
  const colour = colourSizes.map((s, i) => texture(paint(s, 11 + i, false), 'image/jpeg'))
  const normal = [
    ...jpegSizes.slice(colourSizes.length).map((s, i) => texture(paint(s, 201 + i, true), 'image/jpeg')),
    ...Array.from({ length: pngs }, (_, i) => texture(paint(size, 101 + i, true), 'image/png')),
  ]
  // A bar of touching boxes across the stand, so that the view's centre always shows the model.
  return makeGlb(
    meshes,
    0,
    boxSegments,
    (i) =>
      new MeshStandardMaterial({
        map: colour[i % colour.length],
        normalMap: normal.length ? normal[i % normal.length] : null,
        metalness: 0.1,
        roughness: 0.6,
      }),
  )
}

// What a GLB holds, measured from the file: its meshes, and per image its type, pixel size and bytes.
export async function describeGlb(glb: ArrayBuffer): Promise<string> {
  const view = new DataView(glb)
  const json = JSON.parse(new TextDecoder().decode(new Uint8Array(glb, 20, view.getUint32(12, true))))
  const bin = 20 + view.getUint32(12, true) + 8
  const images = await Promise.all(
    (json.images ?? []).map(async (image: { bufferView: number; mimeType: string }) => {
      const bv = json.bufferViews[image.bufferView]
      const blob = new Blob([new Uint8Array(glb, bin + (bv.byteOffset ?? 0), bv.byteLength)], { type: image.mimeType })
      const bitmap = await createImageBitmap(blob)
      const text = `${image.mimeType.replace('image/', '').toUpperCase()} ${bitmap.width}x${bitmap.height} ${(bv.byteLength / 1048576).toFixed(2)} MB`
      bitmap.close()
      return text
    }),
  )
  const imageBytes = (json.images ?? []).reduce((n: number, i: { bufferView: number }) => n + json.bufferViews[i.bufferView].byteLength, 0)
  return `${(glb.byteLength / 1048576).toFixed(1)} MB: ${json.meshes?.length ?? 0} meshes, ${images.length} images (${(imageBytes / 1048576).toFixed(1)} MB: ${images.join(', ')}), ${((glb.byteLength - imageBytes) / 1048576).toFixed(1)} MB else`
}
