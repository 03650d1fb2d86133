import { describe, expect, it } from 'vitest'
import { normalizeRenderQuality } from '../../../src/scene/renderQuality'
import { applyPipelineQuality, pipelineNeedsRebuild, webGpuPipelineSettings, type PipelineNodes } from '../../../src/scene/webgpu/webGpuPipeline'

const base = normalizeRenderQuality({})

describe('pipelineNeedsRebuild', () => {
  it.each([
    ['no previous set', null, {}, false],
    ['exposure only', base, { exposure: 1.3 }, false],
    ['every node parameter', base, { giIntensity: 3, radius: 20, denoiseRadius: 9, ssrQuality: 0.9, traaMaxVelocityLength: 64 }, false],
    ['SSR switched on', base, { ssrEnabled: true }, true],
    ['denoiser switched off', base, { denoiseEnabled: false }, true],
    ['both switched', base, { ssrEnabled: true, denoiseEnabled: false }, true],
  ])('%s: %s', (_, previous, change, rebuild) => {
    expect(pipelineNeedsRebuild(previous, normalizeRenderQuality({ ...base, ...change }))).toBe(rebuild)
  })
})

describe('applyPipelineQuality', () => {
  const u = () => ({ value: -1 })
  const nodes = (): PipelineNodes => ({
    gi: {
      useTemporalFiltering: false,
      giIntensity: u(),
      aoIntensity: u(),
      radius: u(),
      thickness: u(),
      sliceCount: u(),
      stepCount: u(),
      backfaceLighting: u(),
    },
    denoise: { radius: u(), lumaPhi: u(), depthPhi: u(), normalPhi: u() },
    ssr: { quality: u(), blurQuality: -1, maxDistance: u(), intensity: u(), thickness: u() },
    traa: { depthThreshold: -1, edgeDepthDiff: -1, maxVelocityLength: -1, useSubpixelCorrection: true },
  })
  const q = normalizeRenderQuality({
    giIntensity: 1.5,
    aoIntensity: 0.7,
    radius: 12,
    thickness: 1.1,
    stepCount: 16,
    backfaceLighting: 0.2,
    denoiseRadius: 7,
    denoiseLumaPhi: 4.5,
    denoiseDepthPhi: 3.5,
    denoiseNormalPhi: 2.5,
    ssrQuality: 0.8,
    ssrBlurQuality: 3,
    ssrMaxDistance: 0.6,
    ssrOpacity: 0.4,
    ssrThickness: 0.02,
    traaDepthThreshold: 0.002,
    traaEdgeDepthDiff: 0.003,
    traaMaxVelocityLength: 64,
    traaUseSubpixelCorrection: false,
  })

  it('puts every value on its node parameter', () => {
    const n = nodes()
    applyPipelineQuality(n, q)
    const plain = JSON.parse(JSON.stringify(n))
    expect(plain).toEqual({
      gi: {
        useTemporalFiltering: true,
        giIntensity: { value: 1.5 },
        aoIntensity: { value: 0.7 },
        radius: { value: 12 },
        thickness: { value: 1.1 },
        sliceCount: { value: 1 },
        stepCount: { value: 16 },
        backfaceLighting: { value: 0.2 },
      },
      denoise: { radius: { value: 7 }, lumaPhi: { value: 4.5 }, depthPhi: { value: 3.5 }, normalPhi: { value: 2.5 } },
      ssr: { quality: { value: 0.8 }, blurQuality: 3, maxDistance: { value: 0.6 }, intensity: { value: 0.4 }, thickness: { value: 0.02 } },
      traa: { depthThreshold: 0.002, edgeDepthDiff: 0.003, maxVelocityLength: 64, useSubpixelCorrection: false },
    })
  })

  it('follows the temporal switch and skips absent nodes', () => {
    const n = { ...nodes(), denoise: null, ssr: null, traa: null }
    applyPipelineQuality(n, q, { ...webGpuPipelineSettings, enableTRAA: false, sliceCount: 2 })
    expect([n.gi!.useTemporalFiltering, n.gi!.sliceCount.value]).toEqual([false, 2])
  })
})
