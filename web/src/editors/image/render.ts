// The one render routine for the display canvas and for saving: adjustments and flips over the
// whole source, then the crop. Canvases come from a factory so a worker or test can supply them.
import { readAdjustments, type Adjustments, type Flips, type Rect } from './document'

export type CanvasFactory = (width: number, height: number) => HTMLCanvasElement

export const defaultCanvas: CanvasFactory = (width, height) => {
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  return canvas
}

/** CSS filter text for the adjustments, three decimals each. */
export function filterText(adjustments: Adjustments): string {
  const a = readAdjustments(adjustments)
  const b = Math.max(0, 1 + a.brightness)
  const c = Math.max(0, 1 + a.contrast / 100)
  const s = Math.max(0, 1 + a.saturation)
  return `brightness(${b.toFixed(3)}) contrast(${c.toFixed(3)}) saturate(${s.toFixed(3)})`
}

export function isJpegFormat(format: string): boolean {
  const f = format.toLowerCase()
  return f === 'jpg' || f === 'jpeg'
}

export interface RenderInput {
  source: CanvasImageSource
  width: number
  height: number
  crop: Rect
  flip: Flips
  adjustments: Adjustments
  format: string
}

export function renderEdit(input: RenderInput, makeCanvas: CanvasFactory = defaultCanvas): HTMLCanvasElement {
  const { width: W, height: H, crop, flip } = input
  const full = makeCanvas(W, H)
  const ctx = full.getContext('2d')
  if (!ctx) throw new Error('无法创建图片绘制上下文')
  ctx.filter = filterText(input.adjustments)
  if (flip.horizontal || flip.vertical) {
    ctx.translate(flip.horizontal ? W : 0, flip.vertical ? H : 0)
    ctx.scale(flip.horizontal ? -1 : 1, flip.vertical ? -1 : 1)
  }
  ctx.drawImage(input.source, 0, 0, W, H)
  const out = makeCanvas(crop.width, crop.height)
  const outCtx = out.getContext('2d')
  if (!outCtx) throw new Error('无法创建输出画布')
  if (isJpegFormat(input.format)) {
    outCtx.fillStyle = '#ffffff'
    outCtx.fillRect(0, 0, crop.width, crop.height)
  }
  outCtx.drawImage(full, crop.x, crop.y, crop.width, crop.height, 0, 0, crop.width, crop.height)
  return out
}

/** The scaled size of a w x h image at `percent` (clamped 10..100). */
export function scaledSize(width: number, height: number, percent: number): { width: number; height: number } | null {
  const s = Math.min(100, Math.max(10, Number.isFinite(percent) ? percent : 100)) / 100
  if (Math.abs(s - 1) < 0.0001) return null
  return { width: Math.max(1, Math.round(width * s)), height: Math.max(1, Math.round(height * s)) }
}

export function scaleForExport(canvas: HTMLCanvasElement, percent: number, makeCanvas: CanvasFactory = defaultCanvas): HTMLCanvasElement {
  const size = scaledSize(canvas.width, canvas.height, percent)
  if (!size) return canvas
  const out = makeCanvas(size.width, size.height)
  const ctx = out.getContext('2d')
  if (!ctx) throw new Error('无法创建缩放画布')
  ctx.imageSmoothingEnabled = true
  ctx.imageSmoothingQuality = 'high'
  ctx.drawImage(canvas, 0, 0, size.width, size.height)
  return out
}

/** Thumbnail size: at most 800 on the longer side, never enlarged. */
export function thumbnailSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, 800 / Math.max(width, height))
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) }
}

export function thumbnailOf(canvas: HTMLCanvasElement, makeCanvas: CanvasFactory = defaultCanvas): HTMLCanvasElement {
  const size = thumbnailSize(canvas.width, canvas.height)
  const out = makeCanvas(size.width, size.height)
  const ctx = out.getContext('2d')
  if (!ctx) throw new Error('无法创建缩略图画布')
  ctx.fillStyle = '#ffffff'
  ctx.fillRect(0, 0, size.width, size.height)
  ctx.drawImage(canvas, 0, 0, size.width, size.height)
  return out
}

export async function encodeCanvas(canvas: HTMLCanvasElement, type: string, quality: number): Promise<Uint8Array> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, quality))
  if (!blob) throw new Error('图片编码失败')
  return new Uint8Array(await blob.arrayBuffer())
}

export function mimeOfFormat(format: string): string {
  return isJpegFormat(format) ? 'image/jpeg' : 'image/png'
}

export interface EncodedEdit {
  image: Uint8Array
  thumbnail: Uint8Array | null
}

/** Render, scale, encode; the thumbnail only when asked for. */
export async function encodeEdit(
  input: RenderInput,
  exportScale: number,
  withThumbnail: boolean,
  makeCanvas: CanvasFactory = defaultCanvas,
): Promise<EncodedEdit> {
  const rendered = scaleForExport(renderEdit(input, makeCanvas), exportScale, makeCanvas)
  const image = await encodeCanvas(rendered, mimeOfFormat(input.format), 0.92)
  const thumbnail = withThumbnail ? await encodeCanvas(thumbnailOf(rendered, makeCanvas), 'image/jpeg', 0.85) : null
  return { image, thumbnail }
}
