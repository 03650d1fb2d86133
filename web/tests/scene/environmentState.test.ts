import { describe, expect, it, vi } from 'vitest'
import { Scene, type Texture } from 'three'
import { createEnvironmentState } from '../../src/scene/environmentState'
import type { EnvironmentSources, ResolvedEnvironment } from '../../src/scene/environmentResolver'

// A resolver that answers each call when the test says so, and counts them.
function fakeResolver() {
  const calls: { sources: EnvironmentSources; settle: () => void }[] = []
  const resolveEnvironmentSources = (sources: EnvironmentSources) =>
    new Promise<ResolvedEnvironment>((resolve) => {
      const background = sources.backgroundHdrPath ?? ''
      const result: ResolvedEnvironment = {
        exhibitHdrPath: sources.exhibitHdrPath!,
        backgroundHdrPath: background,
        sourceTexture: { uuid: `${sources.exhibitHdrPath}+${background}@${sources.exhibitHdrRotation}` } as unknown as Texture,
        appliedRotation: background ? 0 : sources.exhibitHdrRotation!,
        blendActive: !!background,
        blendMode: background ? 'mixed' : 'exhibit-only',
        blendWeights: { exhibit: 0.5, background: 0.5 } as never,
        dispose: vi.fn(),
      }
      calls.push({ sources: { ...sources }, settle: () => resolve(result) })
    })
  return { calls, resolver: { resolveEnvironmentSources, loadEnvironmentTexture: vi.fn(), dispose: vi.fn() } }
}

async function setup() {
  const fake = fakeResolver()
  const scene = new Scene()
  const apply = vi.fn()
  const env = createEnvironmentState({ tag: '[test]', scene: () => scene, apply, createResolver: () => fake.resolver as never })
  env.start()
  // Answers once the call has settled, settling every resolver call it made.
  const set = async (sources: EnvironmentSources, options?: { reload?: boolean }) => {
    const before = fake.calls.length
    const p = env.setEnvironmentSources(sources, options)
    await Promise.resolve()
    fake.calls.slice(before).forEach((c) => c.settle())
    return p
  }
  await set({ exhibitHdrPath: 'HDRIs/a.jpg', exhibitHdrRotation: 10 })
  return { fake, scene, apply, env, set }
}

describe('environment reuse between exhibit switches', () => {
  it.each<[string, EnvironmentSources, { reload?: boolean } | undefined, boolean]>([
    ['the same map and rotation', { exhibitHdrPath: 'HDRIs/a.jpg', exhibitHdrRotation: 10 }, undefined, false],
    ['the same map, another rotation', { exhibitHdrPath: 'HDRIs/a.jpg', exhibitHdrRotation: 45 }, undefined, false],
    ['another map', { exhibitHdrPath: 'HDRIs/b.jpg', exhibitHdrRotation: 10 }, undefined, true],
    ['a background map added', { exhibitHdrPath: 'HDRIs/a.jpg', backgroundHdrPath: 'HDRIs/c.jpg' }, undefined, true],
    ['the same sources after the GPU lost them', { exhibitHdrPath: 'HDRIs/a.jpg', exhibitHdrRotation: 10 }, { reload: true }, true],
  ])('%s: loaded again = %s', async (_name, sources, options, loadsAgain) => {
    const { fake, scene, apply, set } = await setup()
    await set(sources, options)
    expect(fake.calls.length).toBe(loadsAgain ? 2 : 1)
    expect(apply).toHaveBeenCalledTimes(loadsAgain ? 2 : 1)
    if (!loadsAgain) expect(Math.round((scene.environmentRotation.y * 180) / Math.PI)).toBe(sources.exhibitHdrRotation)
  })

  it('a blended map is drawn again for a new rotation, not for the same one', async () => {
    const { fake, set } = await setup()
    await set({ backgroundHdrPath: 'HDRIs/c.jpg', exhibitHdrRotation: 20 })
    await set({ exhibitHdrRotation: 20 })
    expect(fake.calls.length).toBe(2)
    await set({ exhibitHdrRotation: 30 })
    expect(fake.calls.length).toBe(3)
  })

  it('a switch back to the applied map overtakes a load of another one still running', async () => {
    const { fake, env, apply, set } = await setup()
    const late = env.setEnvironmentSources({ exhibitHdrPath: 'HDRIs/b.jpg' })
    const texture = await set({ exhibitHdrPath: 'HDRIs/a.jpg' })
    fake.calls[1].settle()
    await late
    expect(apply).toHaveBeenCalledTimes(1)
    expect(env.resolved?.sourceTexture).toBe(texture)
    expect(env.currentPath).toBe('HDRIs/a.jpg')
  })
})
