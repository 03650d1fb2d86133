// A GLB like an operator's exhibit, made in the page with the engine's exporter: dense meshes, each
// with its own material whose colour map is a 2048 px JPEG and whose normal map is a 2048 px PNG.
import { CanvasTexture, MeshStandardMaterial, type Texture } from 'three'
import { makeGlb } from '../fixtures'

export interface TexturedGlbOptions {
  meshes?: number
  jpegs?: number
  pngs?: number
  size?: number
  boxSegments?: number
}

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

export async function makeTexturedGlb({ meshes = 8, jpegs = 4, pngs = 2, size = 2048, boxSegments = 60 }: TexturedGlbOptions = {}): Promise<ArrayBuffer> {
  const colour = Array.from({ length: jpegs }, (_, i) => texture(paint(size, 11 + i, false), 'image/jpeg'))
  const normal = Array.from({ length: pngs }, (_, i) => texture(paint(size, 101 + i, true), 'image/png'))
  // A bar of touching boxes across the stand, so that the view's centre always shows the model.
  return makeGlb(meshes, 0, boxSegments, (i) => new MeshStandardMaterial({ map: colour[i % jpegs], normalMap: normal[i % pngs], metalness: 0.1, roughness: 0.6 }))
}
