// The editing document: what the sidecar stores and how a stored (possibly damaged) one is read.
import { clamp, isObject } from '../../shared/base'

export interface Size {
  width: number
  height: number
}
export interface Rect extends Size {
  x: number
  y: number
}
export interface Flips {
  horizontal: boolean
  vertical: boolean
}
export interface Adjustments {
  brightness: number
  contrast: number
  saturation: number
}

export const EXPORT_SCALES = [100, 75, 50, 25] as const
export const MIN_CROP_SIDE = 24

export interface EditDocument {
  version: number
  assetPath: string
  previewPath: string
  assetName: string
  sourcePath: string
  sourceSize: Size
  documentSize: Size
  crop: Rect
  flip: Flips
  adjustments: Adjustments
  exportScale: number
  layers: unknown[]
}

function isNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v)
}

const ADJUSTMENT_BOUNDS: Record<keyof Adjustments, [number, number]> = {
  brightness: [-1, 1],
  contrast: [-100, 100],
  saturation: [-1, 2],
}

export function zeroAdjustments(): Adjustments {
  return { brightness: 0, contrast: 0, saturation: 0 }
}

/** Each adjustment clamped to its range, 0 when it is not a number. */
export function readAdjustments(value: unknown): Adjustments {
  const source = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>
  const out = zeroAdjustments()
  for (const key of Object.keys(ADJUSTMENT_BOUNDS) as (keyof Adjustments)[]) {
    const v = source[key]
    const [lo, hi] = ADJUSTMENT_BOUNDS[key]
    out[key] = isNumber(v) ? clamp(v, lo, hi) : 0
  }
  return out
}

export function readFlips(value: unknown): Flips {
  const source = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>
  return { horizontal: Boolean(source.horizontal), vertical: Boolean(source.vertical) }
}

/** Clamped to 10..100 (100 when not a number), then the nearest allowed scale (earlier wins a tie). */
export function nearestExportScale(value: unknown): number {
  const v = isNumber(value) ? clamp(value, 10, 100) : 100
  let best: number = EXPORT_SCALES[0]
  for (const s of EXPORT_SCALES) {
    if (s === v) return s
    if (Math.abs(s - v) < Math.abs(best - v)) best = s
  }
  return best
}

function sourceSide(v: number): number {
  return Math.max(1, Math.round(isNumber(v) ? v : 1))
}

function side(v: unknown, full: number): number {
  if (full < MIN_CROP_SIDE) return full
  return Math.round(isNumber(v) ? clamp(v, MIN_CROP_SIDE, full) : full)
}

/** A crop inside a W x H source, each side at least 24 pixels (or the whole side when smaller). */
export function cropRule(value: unknown, width: number, height: number): Rect {
  const W = sourceSide(width)
  const H = sourceSide(height)
  const source = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>
  const w = side(source.width, W)
  const h = side(source.height, H)
  const x = Math.round(isNumber(source.x) ? clamp(source.x, 0, W - w) : 0)
  const y = Math.round(isNumber(source.y) ? clamp(source.y, 0, H - h) : 0)
  return { x, y, width: w, height: h }
}

export function fullCrop(width: number, height: number): Rect {
  return { x: 0, y: 0, width: sourceSide(width), height: sourceSide(height) }
}

export function isFullCrop(crop: Rect, width: number, height: number): boolean {
  const full = fullCrop(width, height)
  return crop.x === full.x && crop.y === full.y && crop.width === full.width && crop.height === full.height
}

/** The crop a fresh crop mode starts from: the full image inset on every side, when it fits. */
export function insetCrop(width: number, height: number): Rect | null {
  const e = Math.max(32, Math.round(0.08 * Math.min(width, height)))
  if (width > 2 * e + MIN_CROP_SIDE && height > 2 * e + MIN_CROP_SIDE) {
    return { x: e, y: e, width: width - 2 * e, height: height - 2 * e }
  }
  return null
}

export interface EditState {
  crop: Rect
  flip: Flips
  adjustments: Adjustments
  exportScale: number
}

/** Reads a parsed sidecar (or nothing) into the editing state for a W x H source. */
export function applyDocument(doc: unknown, width: number, height: number): EditState {
  const source = (doc && typeof doc === 'object' ? doc : {}) as Record<string, unknown>
  return {
    crop: cropRule(source.crop, width, height),
    flip: readFlips(source.flip),
    adjustments: readAdjustments(source.adjustments),
    exportScale: nearestExportScale(source.exportScale),
  }
}

export interface DocumentInput extends EditState {
  assetPath: string
  previewPath: string
  assetName: string
  sourcePath: string
  sourceSize: Size
}

/** The document in the sidecar's key order. */
export function buildDocument(input: DocumentInput): EditDocument {
  return {
    version: 1,
    assetPath: input.assetPath,
    previewPath: input.previewPath,
    assetName: input.assetName,
    sourcePath: input.sourcePath,
    sourceSize: { width: input.sourceSize.width, height: input.sourceSize.height },
    documentSize: { width: input.crop.width, height: input.crop.height },
    crop: { x: input.crop.x, y: input.crop.y, width: input.crop.width, height: input.crop.height },
    flip: { horizontal: input.flip.horizontal, vertical: input.flip.vertical },
    adjustments: {
      brightness: input.adjustments.brightness,
      contrast: input.adjustments.contrast,
      saturation: input.adjustments.saturation,
    },
    exportScale: input.exportScale,
    layers: [],
  }
}

/** Pretty JSON with a two-space indent, as UTF-8 bytes. */
export function sidecarBytes(doc: EditDocument): Uint8Array {
  return new TextEncoder().encode(JSON.stringify(doc, null, 2))
}

/** The sidecar's bytes as a document, or null when they are not UTF-8 JSON of an object. */
export function parseSidecar(bytes: Uint8Array): Record<string, unknown> | null {
  try {
    const parsed: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes))
    return isObject(parsed) ? parsed : null
  } catch {
    return null
  }
}
