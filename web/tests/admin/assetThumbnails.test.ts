import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MAX_THUMBNAIL_JOBS, createAssetThumbnails, thumbnailPlan, type ThumbnailSources } from '../../src/features/assetPicker/assetThumbnails'
import type { AssetItem } from '../../src/api/types'
import { flushPromises } from '../support/fakeBridge'

vi.mock('../../src/scene/renderModelThumbnail', () => ({ renderModelThumbnail: async () => '' }))

function asset(id: number, asset_type: string, file_path: string, preview_path: string | null = null): AssetItem {
  return {
    id,
    asset_type,
    name: `a${id}`,
    original_name: '',
    file_path,
    preview_path,
    file_size: 1,
    tags: '[]',
    created_at: '',
    group_id: null,
    group_name: null,
  }
}

describe('thumbnailPlan', () => {
  it.each<[string, AssetItem, string | null, string | null]>([
    ['image with a preview', asset(1, 'image', '/p/a.png', '/p/thumb.jpg'), 'asset-url /p/thumb.jpg', 'image-bytes /p/thumb.jpg'],
    ['image without a preview', asset(1, 'image', '/p/a.png'), null, 'image-bytes /p/a.png'],
    ['model with a stored preview', asset(1, 'model', '/p/m.glb', '/p/m.jpg'), 'asset-url /p/m.jpg', 'asset-url /p/m.jpg'],
    ['GLB model', asset(1, 'model', '/p/M.GLB'), 'model /p/M.GLB', 'model /p/M.GLB'],
    ['OBJ model with a query', asset(1, 'model', '/p/m.obj?v=2'), 'model /p/m.obj?v=2', 'model /p/m.obj?v=2'],
    ['.blend model', asset(1, 'model', '/p/m.blend'), null, null],
    ['video', asset(1, 'video', '/p/v.mp4'), 'video /p/v.mp4', 'video /p/v.mp4'],
    ['audio', asset(1, 'audio', '/p/s.mp3'), null, null],
  ])('%s', (_name, a, picker, library) => {
    const text = (rules: 'picker' | 'library') => {
      const plan = thumbnailPlan(a, rules)
      return plan && `${plan.kind} ${plan.path}`
    }
    expect(text('picker')).toBe(picker)
    expect(text('library')).toBe(library)
  })
})

describe('createAssetThumbnails', () => {
  let pending: { path: string; resolve(url: string): void; reject(e: unknown): void }[]
  let running: number
  let peak: number
  let sources: ThumbnailSources
  const models = (n: number, from = 1) => Array.from({ length: n }, (_, i) => asset(from + i, 'model', `/p/${from + i}.glb`))

  beforeEach(() => {
    pending = []
    running = peak = 0
    const held = (path: string) =>
      new Promise<string>((resolve, reject) => {
        running++
        peak = Math.max(peak, running)
        const done = () => running--
        pending.push({ path, resolve: (u) => (done(), resolve(u)), reject: (e) => (done(), reject(e)) })
      })
    sources = { imageBytes: held, assetUrl: held, model: held, videoFrame: held }
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
  })
  afterEach(() => vi.restoreAllMocks())

  it(`makes at most ${MAX_THUMBNAIL_JOBS} at a time and stores each result`, async () => {
    const t = createAssetThumbnails('picker', sources)
    t.load(models(10))
    await flushPromises()
    expect(pending).toHaveLength(MAX_THUMBNAIL_JOBS)
    for (let i = 0; i < 10; i++) {
      pending[i].resolve(`blob:${i + 1}`)
      await flushPromises()
    }
    expect(peak).toBe(MAX_THUMBNAIL_JOBS)
    expect([...t.urls.keys()]).toHaveLength(10)
    expect(t.urls.get(7)).toBe('blob:7')
    t.release()
  })

  it('cards coming into view start their own thumbnails once; a new list starts again', async () => {
    const t = createAssetThumbnails('picker', sources)
    t.load([])
    t.want(models(2))
    t.want(models(3)) // the first two are already started
    await flushPromises()
    expect(pending.map((p) => p.path)).toEqual(['/p/1.glb', '/p/2.glb', '/p/3.glb'])
    t.load([])
    t.want(models(1))
    await flushPromises()
    expect(pending.map((p) => p.path)).toEqual(['/p/1.glb', '/p/2.glb', '/p/3.glb', '/p/1.glb'])
    t.release()
  })

  it('a newer load frees the slots at once; late results of the older one are revoked, failures leave nothing', async () => {
    const t = createAssetThumbnails('picker', sources)
    t.load(models(6))
    await flushPromises()
    const older = pending.splice(0)
    t.load(models(2, 50))
    await flushPromises()
    expect(pending.map((p) => p.path)).toEqual(['/p/50.glb', '/p/51.glb'])
    older[0].resolve('blob:late')
    older[1].resolve('data:image/jpeg;base64,late')
    pending[0].resolve('blob:new')
    pending[1].reject(new Error('broken model'))
    await flushPromises()
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:late')
    expect([...t.urls.entries()]).toEqual([[50, 'blob:new']])
    t.release()
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:new')
    expect(t.urls.size).toBe(0)
    // The four older jobs still running and the two never started are all out of the way.
    for (const p of older.slice(2)) p.resolve('blob:x')
    await flushPromises()
    expect(t.urls.size).toBe(0)
  })

  it('once disposed, a list arriving later starts nothing', async () => {
    const t = createAssetThumbnails('picker', sources)
    t.dispose()
    t.load(models(3))
    await flushPromises()
    expect(pending).toEqual([])
  })
})
