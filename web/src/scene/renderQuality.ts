// Render quality sets of the WebGPU path and the renderer pixel ratio shared by both paths.

export interface RenderQuality {
  exposure: number
  environmentIntensity: number
  giIntensity: number
  aoIntensity: number
  radius: number
  thickness: number
  stepCount: number
  backfaceLighting: number
  denoiseEnabled: boolean
  denoiseRadius: number
  denoiseLumaPhi: number
  denoiseDepthPhi: number
  denoiseNormalPhi: number
  hemisphereLightIntensity: number
  keyLightIntensity: number
  fillLightIntensity: number
  shadowSoftness: number
  ssrEnabled: boolean
  ssrQuality: number
  ssrBlurQuality: number
  ssrMaxDistance: number
  ssrOpacity: number
  ssrThickness: number
  traaDepthThreshold: number
  traaEdgeDepthDiff: number
  traaMaxVelocityLength: number
  traaUseSubpixelCorrection: boolean
}

type NumericRule = { kind: 'number'; min: number; max: number; decimals: number } | { kind: 'integer'; min: number; max: number }
type Rule = NumericRule | { kind: 'boolean' }

const num = (min: number, max: number, decimals: number): Rule => ({ kind: 'number', min, max, decimals })
const int = (min: number, max: number): Rule => ({ kind: 'integer', min, max })
const bool: Rule = { kind: 'boolean' }

// Key order is the order of the stored document.
export const renderQualityRules: Readonly<Record<keyof RenderQuality, Rule>> = Object.freeze({
  exposure: num(0.5, 1.4, 2),
  environmentIntensity: num(0.2, 2.4, 2),
  giIntensity: num(0, 4, 2),
  aoIntensity: num(0.2, 2.5, 2),
  radius: num(2, 25, 1),
  thickness: num(0.1, 5, 2),
  stepCount: int(4, 24),
  backfaceLighting: num(0, 0.5, 2),
  denoiseEnabled: bool,
  denoiseRadius: int(1, 12),
  denoiseLumaPhi: num(0.5, 10, 1),
  denoiseDepthPhi: num(0.5, 10, 1),
  denoiseNormalPhi: num(0.5, 10, 1),
  hemisphereLightIntensity: num(0, 2.5, 2),
  keyLightIntensity: num(0, 3, 2),
  fillLightIntensity: num(0, 2.5, 2),
  shadowSoftness: num(0, 16, 1),
  ssrEnabled: bool,
  ssrQuality: num(0, 1, 2),
  ssrBlurQuality: int(1, 3),
  ssrMaxDistance: num(0, 1, 2),
  ssrOpacity: num(0, 1, 2),
  ssrThickness: num(0, 0.05, 2),
  traaDepthThreshold: num(0.0001, 0.01, 4),
  traaEdgeDepthDiff: num(0.0001, 0.02, 4),
  traaMaxVelocityLength: int(8, 256),
  traaUseSubpixelCorrection: bool,
})

export const renderQualityKeys = Object.freeze(Object.keys(renderQualityRules) as (keyof RenderQuality)[])

export const defaultRenderQuality: Readonly<RenderQuality> = Object.freeze({
  exposure: 1.05,
  environmentIntensity: 0.98,
  giIntensity: 1.12,
  aoIntensity: 0.58,
  radius: 10,
  thickness: 0.92,
  stepCount: 12,
  backfaceLighting: 0.06,
  denoiseEnabled: true,
  denoiseRadius: 5,
  denoiseLumaPhi: 5,
  denoiseDepthPhi: 5,
  denoiseNormalPhi: 5,
  hemisphereLightIntensity: 0.62,
  keyLightIntensity: 0.84,
  fillLightIntensity: 0.46,
  shadowSoftness: 7,
  ssrEnabled: false,
  ssrQuality: 0.5,
  ssrBlurQuality: 1,
  ssrMaxDistance: 1,
  ssrOpacity: 1,
  ssrThickness: 0.03,
  traaDepthThreshold: 0.0005,
  traaEdgeDepthDiff: 0.001,
  traaMaxVelocityLength: 128,
  traaUseSubpixelCorrection: true,
})

// The earlier preset: a stored set equal to it is replaced by the current default.
export const legacyRenderQuality = Object.freeze({
  exposure: 0.95,
  environmentIntensity: 1.18,
  giIntensity: 1.55,
  aoIntensity: 1.1,
  radius: 14,
  thickness: 1.2,
  stepCount: 10,
  backfaceLighting: 0.12,
  hemisphereLightIntensity: 0.58,
  keyLightIntensity: 1.05,
  fillLightIntensity: 0.52,
  shadowSoftness: 8,
}) as Readonly<Partial<RenderQuality>>

export function createDefaultRenderQuality(): RenderQuality {
  return { ...defaultRenderQuality }
}

function isLegacy(value: Record<string, unknown>): boolean {
  let present = 0
  for (const [key, legacy] of Object.entries(legacyRenderQuality)) {
    const v = value[key]
    if (v === undefined) continue
    present++
    if (!(Math.abs(Number(v) - (legacy as number)) <= 0.0001)) return false
  }
  return present > 0
}

function normalizeNumber(value: unknown, rule: NumericRule, fallback: number): number {
  const n = Number(value)
  if (!Number.isFinite(n)) return fallback
  const clamped = Math.min(rule.max, Math.max(rule.min, n))
  return rule.kind === 'integer' ? Math.round(clamped) : Number(clamped.toFixed(rule.decimals))
}

function normalizeBoolean(value: unknown, fallback: boolean): boolean {
  if (typeof value === 'boolean') return value
  if (value === 'true') return true
  if (value === 'false') return false
  return fallback
}

export function normalizeRenderQuality(value?: unknown): RenderQuality {
  let input: Record<string, unknown> = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {}
  if (isLegacy(input)) input = { ...defaultRenderQuality }
  const out = {} as Record<string, number | boolean>
  for (const key of renderQualityKeys) {
    const rule = renderQualityRules[key]
    const fallback = defaultRenderQuality[key]
    out[key] = rule.kind === 'boolean' ? normalizeBoolean(input[key], fallback as boolean) : normalizeNumber(input[key], rule, fallback as number)
  }
  return out as unknown as RenderQuality
}

export const RENDER_PIXEL_RATIO_MIN = 0.8
export const RENDER_PIXEL_RATIO_MAX = 2

export function normalizeRenderPixelRatio(value?: unknown, fallback = 1): number {
  const text = value === null || value === undefined ? '' : String(value)
  const n = Number.parseFloat(text.trim())
  if (!Number.isFinite(n)) return fallback
  const clamped = Math.min(RENDER_PIXEL_RATIO_MAX, Math.max(RENDER_PIXEL_RATIO_MIN, n))
  return 0.1 * Math.round(clamped / 0.1)
}
