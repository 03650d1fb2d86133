// Value rules of the display configuration document: numbers from loosely typed JSON, lengths,
// screen positions and the clamps of each field.
import { clamp, isObject } from '../base'

export const DEFAULT_HDR_MAP = 'HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg'

export type Plain = Record<string, unknown>

export const isPlainObject: (value: unknown) => value is Plain = isObject

/** Missing or null. */
export function isAbsent(value: unknown): boolean {
  return value === undefined || value === null
}

/** Absent, false, 0, NaN or the empty text. */
export function isFalsy(value: unknown): boolean {
  return !value
}

/**
 * A number as the document means it: null, false and blank texts count as 0, true as 1, other
 * texts are read after trimming; a missing value and objects are not a number.
 */
export function numericValue(value: unknown): number {
  if (typeof value === 'number') return value
  if (value === null || value === false) return 0
  if (value === true) return 1
  if (typeof value === 'string') {
    const text = value.trim()
    return text === '' ? 0 : Number(text)
  }
  return Number.NaN
}

/** Halves go upwards: 2.5 -> 3, -2.5 -> -2. */
export const roundHalfUp = (x: number): number => Math.round(x)
export const round2 = (x: number): number => Math.round(100 * x) / 100

function finiteOr(value: unknown, rule: (n: number) => number, fallback: number): number {
  const n = numericValue(value)
  return Number.isFinite(n) ? rule(n) : fallback
}

export const labelSizeRule = (v: unknown) => finiteOr(v, (n) => clamp(roundHalfUp(n), 6, 48), 13)
export const scaleRule = (v: unknown) => finiteOr(v, (n) => round2(clamp(n, 0.1, 5)), 1)
export const offsetRule = (v: unknown) => finiteOr(v, (n) => round2(clamp(n, -5, 5)), 0)
export const degreeRule = (v: unknown) => finiteOr(v, (n) => roundHalfUp(clamp(n, -180, 180)), 0)
export const volumeRule = (v: unknown) => finiteOr(v, (n) => clamp(roundHalfUp(n), 0, 100), 100)

const ANIMATION_MODES = new Set(['loop', 'once', 'pingpong'])
export const animationModeRule = (v: unknown): string => (typeof v === 'string' && ANIMATION_MODES.has(v) ? v : 'loop')
export const introModeRule = (v: unknown): string => (v === 'loop' ? 'loop' : 'once')

const LENGTH_WITH_UNIT = /^-?\d+(\.\d+)?(px|%)$/i
const BARE_NUMBER = /^-?\d+(\.\d+)?$/

/** A CSS length for offsets: numbers get "px", texts must be a plain number with px or %. */
export function normalizeCssLength(value: unknown, fallback: string): string {
  if (typeof value === 'number') return Number.isFinite(value) ? `${value}px` : fallback
  if (typeof value !== 'string') return fallback
  const text = value.trim()
  if (!text) return fallback
  if (LENGTH_WITH_UNIT.test(text)) return text
  if (BARE_NUMBER.test(text)) return `${text}px`
  return fallback
}

/** A label position as a fraction of the screen: numbers only, four decimals, 0.05..0.95. */
export function clampScreenPos(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 0.5
  // toFixed rounds the exact binary value, which is the nearer four-decimal neighbour.
  return clamp(Number(n.toFixed(4)), 0.05, 0.95)
}

const VIDEO_EXTENSIONS = ['.mp4', '.webm', '.mov']

export function mediaKindOf(path: string): 'video' | 'image' {
  const lower = path.toLowerCase()
  return VIDEO_EXTENSIONS.some((ext) => lower.endsWith(ext)) ? 'video' : 'image'
}

/** A deep copy of JSON-like data (plain objects and arrays; other values as they are). */
export function cloneJson<T>(value: T): T {
  if (Array.isArray(value)) return value.map((v) => cloneJson(v)) as T
  if (isPlainObject(value)) {
    const out: Plain = {}
    for (const [k, v] of Object.entries(value)) setOwn(out, k, cloneJson(v))
    return out as T
  }
  return value
}

/** Sets a key as an own data property, so that keys such as "__proto__" stay plain keys. */
export function setOwn(target: Plain, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true })
}
