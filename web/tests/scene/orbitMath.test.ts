import { describe, expect, it } from 'vitest'
import { autoRotateStep, dragYaw, pinchZoom, presentationControllerConfig, resolveCameraSettings, wheelZoom, zoomOf } from '../../src/scene/orbitMath'

describe('orbit camera maths', () => {
  it('steps the wheel zoom by 1.1 up to 1.8 and back by 0.9 down to 1', () => {
    const ups: number[] = []
    let z = 1
    for (let i = 0; i < 8; i++) ups.push((z = wheelZoom(z, -100)))
    expect(ups.slice(0, 2)).toEqual([1.1, 1.2100000000000002])
    expect(ups.slice(-2)).toEqual([1.8, 1.8])
    expect(wheelZoom(1.8, 100)).toBeCloseTo(1.62)
    expect(wheelZoom(1.05, 100)).toBe(1)
    expect(wheelZoom(1.5, 0)).toBeCloseTo(1.35)
  })

  it.each([
    [1, 100, 101, 1],
    [1.2, 100, 101.5, 1.2],
    [1.2, 100, 98.6, 1.2],
    [1, 100, 150, 1.5],
    [1.5, 100, 50, 1],
    [1, 100, 300, 1.8],
    [1, 0, 1.5, 1.5],
  ])('pinch from zoom %s at distance %s to %s gives %s', (start, d0, d, expected) => {
    expect(pinchZoom(start, d0, d)).toBeCloseTo(expected, 10)
  })

  it('computes zoom from the scale and its base', () => {
    expect(zoomOf(1.8, 0.9)).toBeCloseTo(2)
    expect(zoomOf(undefined, 0.9)).toBe(1)
    expect(zoomOf(2, 0)).toBe(2)
  })

  it('turns 0.8 rad for 100 pixels and auto-rotates in turns per minute', () => {
    expect(dragYaw(0.5, 100)).toBeCloseTo(1.3)
    expect(dragYaw(0, -50)).toBeCloseTo(-0.4)
    expect(autoRotateStep(0.8, 60)).toBeCloseTo(0.8 * 2 * Math.PI)
    expect(autoRotateStep(0.8, -1)).toBe(0)
  })

  it('fills camera settings with defaults', () => {
    expect(resolveCameraSettings({ rotateSpeed: 3, enableAutoRotate: true })).toEqual({
      rotateSpeed: 3,
      autoRotateSpeed: 0.8,
      autoRotateDelay: 1000,
      autoRestoreDelay: 5000,
      enableAutoRotate: true,
    })
    expect(resolveCameraSettings(undefined).enableAutoRotate).toBe(false)
  })

  it.each([
    [undefined, { enableZoom: true, enablePan: false, minPolarAngle: 0.15, maxDistance: 24, rotateSpeed: 0.8, target: [0, 0, 0] }],
    [
      { enableZoom: false, enablePan: true, minDistance: 2, rotateSpeed: NaN, target: { x: '1', y: 'a', z: 2 } },
      { enableZoom: false, enablePan: true, minDistance: 2, rotateSpeed: 0.8, target: [1, 0, 2] },
    ],
  ])('presentation orbit settings %j', (settings, expected) => {
    const cfg = presentationControllerConfig(settings as never)
    expect(cfg).toMatchObject(expected)
    expect(cfg.minAzimuthAngle).toBe(-Infinity)
    expect(cfg.maxPolarAngle).toBeCloseTo(Math.PI - 0.15)
  })
})
