import { describe, expect, it } from 'vitest'
import {
  createDefaultRenderQuality,
  defaultRenderQuality,
  legacyRenderQuality,
  normalizeRenderPixelRatio,
  normalizeRenderQuality,
  renderQualityKeys,
} from '../../src/scene/renderQuality'

describe('normalizeRenderQuality', () => {
  it('answers exactly the 27 keys in order, dropping unknown ones', () => {
    const q = normalizeRenderQuality({ exposure: 1, bogus: 3 })
    expect(Object.keys(q)).toEqual(renderQualityKeys)
    expect(renderQualityKeys).toHaveLength(27)
  })

  it.each([
    ['empty object', {}],
    ['null', null],
    ['nothing', undefined],
    ['a number', 5],
    ['legacy exposure alone', { exposure: 0.95 }],
    ['full legacy with switches', { ...legacyRenderQuality, ssrEnabled: true, denoiseRadius: 9 }],
    ['legacy within tolerance as text', { exposure: '0.95005', radius: 14 }],
  ])('%s gives the default preset', (_, input) => {
    expect(normalizeRenderQuality(input)).toEqual(defaultRenderQuality)
  })

  it.each([
    ['not legacy when one key differs', { exposure: 0.95, giIntensity: 1.2 }, { exposure: 0.95, giIntensity: 1.2 }],
    ['null counts as 0 and is clamped', { exposure: null }, { exposure: 0.5 }],
    ['empty text counts as 0', { giIntensity: '' }, { giIntensity: 0 }],
    ['non-numeric text takes the default', { exposure: 'abc' }, { exposure: 1.05 }],
    ['numeric text is parsed', { exposure: ' 1.234 ' }, { exposure: 1.23 }],
    ['true counts as 1', { giIntensity: true }, { giIntensity: 1 }],
    ['integer halves round up', { stepCount: 12.5 }, { stepCount: 13 }],
    ['two decimals', { ssrThickness: 0.034 }, { ssrThickness: 0.03 }],
    ['clamped to the maximum', { traaMaxVelocityLength: 1000 }, { traaMaxVelocityLength: 256 }],
    ['one decimal', { radius: 2.04 }, { radius: 2 }],
    ['four decimals', { traaDepthThreshold: 0.00123456 }, { traaDepthThreshold: 0.0012 }],
    ['infinity takes the default', { radius: Infinity }, { radius: 10 }],
    ['"false" text gives false', { denoiseEnabled: 'false' }, { denoiseEnabled: false }],
    ['"true" text gives true', { ssrEnabled: 'true' }, { ssrEnabled: true }],
    ['0 is no boolean', { denoiseEnabled: 0 }, { denoiseEnabled: true }],
    ['other text is no boolean', { traaUseSubpixelCorrection: 'no' }, { traaUseSubpixelCorrection: true }],
  ])('%s', (_, input, expected) => {
    expect(normalizeRenderQuality(input)).toEqual({ ...defaultRenderQuality, ...expected })
  })

  it('hands out modifiable copies of a frozen default', () => {
    const a = createDefaultRenderQuality()
    a.exposure = 1.3
    expect(createDefaultRenderQuality().exposure).toBe(1.05)
    expect(Object.isFrozen(defaultRenderQuality)).toBe(true)
    expect(() => {
      ;(defaultRenderQuality as { exposure: number }).exposure = 2
    }).toThrow()
  })
})

describe('normalizeRenderPixelRatio', () => {
  it.each([
    ['abc', 1.5, 1.5],
    ['', 1.3, 1.3],
    [null, 1, 1],
    [undefined, 0.9, 0.9],
    [3, 1, 2],
    [0.5, 1, 0.8],
    ['1.5x', 1, 1.5],
    [' 1.7 ', 1, 1.7000000000000002],
    [0.95, 1, 0.9],
    [1.15, 1, 1.1],
    [1.2, 1, 1.2000000000000002],
  ])('%s (fallback %s) gives %s', (value, fallback, expected) => {
    expect(normalizeRenderPixelRatio(value, fallback)).toBe(expected)
  })

  it('rounds 1.25 up to 1.3', () => {
    expect(normalizeRenderPixelRatio(1.25)).toBeCloseTo(1.3, 12)
  })

  it('falls back to 1 without a fallback', () => {
    expect(normalizeRenderPixelRatio('x')).toBe(1)
  })
})
