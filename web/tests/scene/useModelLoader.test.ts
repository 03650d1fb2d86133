import { Group, Scene, type Object3D } from 'three'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { MODEL_CACHE_BUDGET_BYTES } from '../../src/scene/modelCache'

// What happened, in order: file loads begin and models are released.
const events: string[] = []
// Resident size of each model by the path it was loaded for, as shares of the cache's budget.
const SIZES: Record<string, number> = { a: 0.6 * MODEL_CACHE_BUDGET_BYTES, b: 0.2 * MODEL_CACHE_BUDGET_BYTES, c: 0.6 * MODEL_CACHE_BUDGET_BYTES }

vi.mock('../../src/scene/gltfFiles', async (original) => ({
  ...(await original<typeof import('../../src/scene/gltfFiles')>()),
  gltfFiles: () => ({
    load: async (path: string) => {
      events.push(`load ${path}`)
      const scene = new Group()
      scene.name = path
      return { gltf: { scene, animations: [] }, uploaded: { textures: new Map(), open: true } }
    },
  }),
}))
vi.mock('../../src/scene/releaseObject', async (original) => ({
  ...(await original<typeof import('../../src/scene/releaseObject')>()),
  releaseObject: (root: Object3D) => events.push(`release ${root.name}`),
  residentBytes: (root: Object3D) => SIZES[root.name] ?? 0,
}))

const { useModelLoader } = await import('../../src/scene/useModelLoader')

describe('model loader', () => {
  beforeEach(() => {
    events.length = 0
  })

  // A display that shows a model and preloads beside it, as the WebGL scene does: the shown model
  // is not named as kept (the active path keeps it once shown).
  function display(keepShownWhileLoading: boolean) {
    const loader = useModelLoader(new Scene())
    let shown: Object3D | null = null
    return {
      loader,
      async show(path: string) {
        shown = await loader.load(path, { protectedModels: keepShownWhileLoading ? [shown] : [] })
        loader.setActivePath(path)
        loader.trimCache({ protectedModels: [shown] })
      },
      preload: (path: string) => loader.preload(path, { protectedModels: [shown] }),
    }
  }

  // a and c take 60 % of the budget each, b 20 %: the budget holds a shown model and b, not a and
  // c. The display shows a, c and a again, preloading b beside the shown one.
  it.each<[string, boolean, string[], string[]]>([
    // a's size is known: before it loads, the least recently used go until it fits, the shown c
    // among them (used before b was preloaded); b stays beside a.
    ['a show releases the shown model first when both cannot stay', false, ['load b', 'release c', 'load a'], ['b', 'a']],
    // A caller that keeps the shown model while the next loads (the WebGPU scene) holds both
    // while a loads.
    ['a show keeps the shown model it was told to keep', true, ['load b', 'release b', 'load a', 'release c'], ['a']],
  ])('%s', async (_, keep, expected, cached) => {
    const d = display(keep)
    await d.show('a')
    await d.preload('b')
    await d.show('c')
    // c's size was unknown before it loaded: a and b went after it.
    expect(events).toEqual(['load a', 'load b', 'load c', 'release b', 'release a'])
    events.length = 0
    await d.preload('b')
    await d.show('a')
    expect(events).toEqual(expected)
    expect(d.loader.cache.paths()).toEqual(cached)
  })
})
