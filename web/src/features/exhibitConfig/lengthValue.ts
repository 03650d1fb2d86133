// The rules of the CSS-length editor (a number with px or %): parse, clamp, write back.
export type LengthUnit = 'px' | '%'

export interface LengthOptions {
  defaultUnit: LengthUnit
  pxRange: readonly [number, number]
  percentRange: readonly [number, number]
  pxStep: number
  percentStep: number
}

export const DEFAULT_LENGTH_OPTIONS: LengthOptions = Object.freeze({
  defaultUnit: 'px',
  pxRange: [-600, 600] as const,
  percentRange: [-50, 50] as const,
  pxStep: 1,
  percentStep: 1,
})

export interface LengthValue {
  number: number
  unit: LengthUnit
}

const WITH_UNIT = /^(-?\d+(?:\.\d+)?)(px|%)$/i

export function rangeOf(unit: LengthUnit, o: LengthOptions): { min: number; max: number; step: number } {
  const [min, max] = unit === '%' ? o.percentRange : o.pxRange
  return { min, max, step: unit === '%' ? o.percentStep : o.pxStep }
}

export function clampLength(n: number, unit: LengthUnit, o: LengthOptions): number {
  const { min, max } = rangeOf(unit, o)
  return Math.min(max, Math.max(min, n))
}

/** A stored text -> the number and unit shown, clamped into the unit's range. */
export function parseLength(text: unknown, o: LengthOptions): LengthValue {
  const trimmed = typeof text === 'string' ? text.trim() : ''
  const m = WITH_UNIT.exec(trimmed)
  let number = 0
  let unit: LengthUnit = o.defaultUnit
  if (m) {
    number = Number(m[1])
    unit = m[2].toLowerCase() as LengthUnit
  } else if (trimmed !== '' && Number.isFinite(Number(trimmed))) {
    number = Number(trimmed)
  }
  return { number: clampLength(number, unit, o), unit }
}

/** Two decimals at most, no trailing zeros: 12.5 px -> "12.5px", 30 % -> "30%". */
export function formatLength(value: LengthValue): string {
  const rounded = Math.round(value.number * 100) / 100
  return `${Object.is(rounded, -0) ? 0 : rounded}${value.unit}`
}

/** The unit changes: the number is clamped into the new unit's range. */
export function switchUnit(value: LengthValue, unit: LengthUnit, o: LengthOptions): LengthValue {
  return { number: clampLength(value.number, unit, o), unit }
}

/** The number is edited: a non-finite entry resets it to 0 within the range. */
export function setNumber(value: LengthValue, n: unknown, o: LengthOptions): LengthValue {
  const x = typeof n === 'number' && Number.isFinite(n) ? n : clampLength(0, value.unit, o)
  return { number: x, unit: value.unit }
}

export function lengthOptions(partial: Partial<LengthOptions>): LengthOptions {
  const o = { ...DEFAULT_LENGTH_OPTIONS }
  for (const [k, v] of Object.entries(partial)) if (v !== undefined) (o as Record<string, unknown>)[k] = v
  o.defaultUnit = o.defaultUnit === '%' ? '%' : 'px'
  return o
}
