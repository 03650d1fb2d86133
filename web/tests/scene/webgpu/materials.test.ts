import { describe, expect, it } from 'vitest'
import { DoubleSide, FrontSide, MeshStandardMaterial, Texture } from 'three'
import { fixTransparency } from '../../../src/scene/webgpu/materials'

describe('fixTransparency', () => {
  const map = new Texture()
  it.each([
    ['transparent, opaque, textured, double-sided', {}, true],
    ['opacity below 1', { opacity: 0.5 }, false],
    ['not transparent', { transparent: false }, false],
    ['without a colour texture', { map: null }, false],
    ['with an alpha texture', { alphaMap: new Texture() }, false],
    ['single-sided', { side: FrontSide }, false],
  ])('%s: fixed %s', (_, over, fixed) => {
    const m = new MeshStandardMaterial({ transparent: true, opacity: 1, map, side: DoubleSide, ...over })
    expect(fixTransparency(m)).toBe(fixed)
    expect([m.depthWrite, m.forceSinglePass]).toEqual(fixed ? [false, true] : [true, false])
  })
})
