// The contact projection's settings: their defaults and how partial settings merge into them.
import { contactPlane } from './useContactShadow'

export interface FakeProjectionConfig {
  enabled: boolean
  textureSize: number
  yOffset: number
  opacity: number
  useFixedSize: boolean
  fixedWidth: number
  fixedDepth: number
  minWidth: number
  minDepth: number
  maxWidth: number
  maxDepth: number
  widthMultiplier: number
  depthMultiplier: number
  widthFromDepth: number
  depthFromWidth: number
  wideOffsetY: number
  wideScaleX: number
  wideScaleY: number
  wideRadius: number
  wideAlphaCenter: number
  wideAlphaMid: number
  wideAlphaEdge: number
  coreOffsetY: number
  coreScaleX: number
  coreScaleY: number
  coreRadius: number
  coreAlphaCenter: number
  coreAlphaMid: number
  coreAlphaEdge: number
  tailOffsetX: number
  tailOffsetY: number
  tailScaleX: number
  tailScaleY: number
  tailRadius: number
  tailAlphaCenter: number
  tailAlphaMid: number
  debugHelperVisible: boolean
  debugHelperOpacity: number
}

export const defaultFakeProjectionConfig: Readonly<FakeProjectionConfig> = Object.freeze({
  enabled: false,
  textureSize: 1024,
  yOffset: 0.02,
  opacity: 0.56,
  useFixedSize: true,
  fixedWidth: 7.4,
  fixedDepth: 5.4,
  minWidth: 3.2,
  minDepth: 2.4,
  maxWidth: 0.96 * contactPlane.width,
  maxDepth: 0.96 * contactPlane.depth,
  widthMultiplier: 1.08,
  depthMultiplier: 0.94,
  widthFromDepth: 0.72,
  depthFromWidth: 0.4,
  wideOffsetY: 0.6,
  wideScaleX: 1.82,
  wideScaleY: 0.86,
  wideRadius: 0.34,
  wideAlphaCenter: 0.34,
  wideAlphaMid: 0.24,
  wideAlphaEdge: 0.1,
  coreOffsetY: 0.54,
  coreScaleX: 1.22,
  coreScaleY: 0.64,
  coreRadius: 0.28,
  coreAlphaCenter: 0.68,
  coreAlphaMid: 0.4,
  coreAlphaEdge: 0.14,
  tailOffsetX: 0.52,
  tailOffsetY: 0.48,
  tailScaleX: 1.56,
  tailScaleY: 0.5,
  tailRadius: 0.24,
  tailAlphaCenter: 0.18,
  tailAlphaMid: 0.12,
  debugHelperVisible: false,
  debugHelperOpacity: 0.95,
})

const SWITCHES = new Set<keyof FakeProjectionConfig>(['enabled', 'debugHelperVisible'])

/**
 * Merges partial settings into `config` in place. The two switches take (value is true); every
 * other key takes the value as a number when that is finite. `useFixedSize` is accepted by the
 * number rule but kept a boolean, as the settings declare it. Answers whether anything changed.
 */
export function mergeFakeProjectionConfig(config: FakeProjectionConfig, partial: unknown): boolean {
  if (!partial || typeof partial !== 'object') return false
  const given = partial as Record<string, unknown>
  const target = config as unknown as Record<string, unknown>
  let changed = false
  for (const key of Object.keys(defaultFakeProjectionConfig) as (keyof FakeProjectionConfig)[]) {
    if (!(key in given)) continue
    let value: unknown
    if (SWITCHES.has(key)) {
      value = given[key] === true
    } else {
      const n = Number(given[key])
      if (!Number.isFinite(n)) continue
      value = key === 'useFixedSize' ? n !== 0 : n
    }
    if (target[key] !== value) {
      target[key] = value
      changed = true
    }
  }
  return changed
}

export const textureEdge = (config: Pick<FakeProjectionConfig, 'textureSize'>) => Math.max(256, Math.round(config.textureSize))
