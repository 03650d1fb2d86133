import { beforeEach, describe, expect, it, vi } from 'vitest'

const toAssetUrl = vi.fn(async (p: string) => `asset://localhost/data${p}`)
vi.mock('../../src/api/paths', () => ({ toAssetUrl: (p: string) => toAssetUrl(p) }))
const invoke = vi.fn()
vi.mock('../../src/bridge', () => ({ invoke: (...a: unknown[]) => invoke(...a) }))

const paths = await import('../../src/scene/environmentPaths')
const options = await import('../../src/scene/environmentOptions')

const builtin = (n: string) => ({
  id: null,
  name: `Metal ${n}`,
  file_path: `HDRIs/GSG_PRO_STUDIOS_METAL_${n}.jpg`,
  source: 'builtin',
  format: 'jpg',
  sort_order: Number(n) - 1,
  built_in: true,
  created_at: null,
  file_size: null,
  original_name: null,
})
const custom = {
  id: 3,
  name: 'Hall',
  file_path: ' /sitepack/.environment_maps/env_1_2.hdr ',
  source: 'custom',
  format: 'hdr',
  sort_order: 0,
  built_in: false,
  created_at: '2024-01-01 10:00:00',
  file_size: 10,
  original_name: 'hall.hdr',
}

describe('environment paths', () => {
  it.each([
    ['GSG_PRO_STUDIOS_METAL_012.jpg', '', 'HDRIs/GSG_PRO_STUDIOS_METAL_012.jpg'],
    ['  ', 'GSG_PRO_STUDIOS_METAL_039.jpg', 'HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg'],
    ['', '', ''],
    [null, undefined, ''],
    ['/sitepack/.environment_maps/env_1_2.hdr', '', '/sitepack/.environment_maps/env_1_2.hdr'],
    ['maps/a.hdr', '', 'maps/a.hdr'],
    ['C:\\maps\\a.hdr', '', 'C:\\maps\\a.hdr'],
    ['BLOB:abc', '', 'BLOB:abc'],
    ['data:image/png;base64,AA', '', 'data:image/png;base64,AA'],
    ['File://x', '', 'File://x'],
    ['asset://localhost/a.hdr', '', 'asset://localhost/a.hdr'],
    ['studio.exr', '', 'HDRIs/studio.exr'],
  ])('normalizeEnvironmentPath(%j, %j) = %j', (value, fallback, expected) => {
    expect(paths.normalizeEnvironmentPath(value, fallback)).toBe(expected)
  })

  it.each([
    ['HDRIs/GSG_PRO_STUDIOS_METAL_012.jpg', '/HDRIs/GSG_PRO_STUDIOS_METAL_012.jpg'],
    ['/hdris/x.jpg', '/hdris/x.jpg'],
    ['hdris/x.jpg', '/hdris/x.jpg'],
    ['https://example.test/a.hdr', 'https://example.test/a.hdr'],
    ['Blob:zzz', 'Blob:zzz'],
    ['asset://localhost/a.hdr', 'asset://localhost/a.hdr'],
    ['pvq://localhost/a.hdr', 'pvq://localhost/a.hdr'],
    ['/sitepack/.environment_maps/env_1_2.hdr', 'asset://localhost/data/sitepack/.environment_maps/env_1_2.hdr'],
    ['', ''],
  ])('resolveEnvironmentUrl(%j) = %j', async (path, expected) => {
    expect(await paths.resolveEnvironmentUrl(path)).toBe(expected)
  })

  it.each([
    ['', '环境光'],
    ['HDRIs/GSG_PRO_STUDIOS_METAL_007.jpg', 'Metal 007'],
    ['a/b/Studio.HDR', 'Studio'],
    ['x.webp', 'x'],
    ['a/b/.exr', 'a/b/.exr'],
    ['a/b/map.tif', 'map.tif'],
    [{ name: '  ', file_path: 'a/b/Studio.HDR' }, 'Studio'],
    [{ name: ' Hall ', file_path: 'x.hdr' }, 'Hall'],
  ])('environmentMapLabel(%j) = %j', (input, expected) => {
    expect(paths.environmentMapLabel(input as never)).toBe(expected)
  })

  it.each([
    ['.EXR', 'exr'],
    ['/sitepack/.environment_maps/env_1_2.hdr', 'hdr'],
    ['x.jpg', 'image'],
    ['x.png', 'image'],
  ])('loader kind of %s is %s', (p, kind) => {
    expect(paths.environmentLoaderKind(p)).toBe(kind)
  })

  it.each([
    [200, 0, 180],
    [-90.4, 0, -90],
    [-90.5, 0, -90],
    ['45', 0, 45],
    ['x', 7, 7],
    [null, 3, 3],
    [NaN, 0, 0],
  ])('rotation %j (fallback %j) gives %j', (v, f, expected) => {
    expect(paths.clampEnvironmentRotation(v, f)).toBe(expected)
  })

  it('shifts the exhibit layer by (-rotation / 360) modulo 1', () => {
    expect(paths.blendOffsetForRotation(0)).toBe(0)
    expect(paths.blendOffsetForRotation(90)).toBeCloseTo(0.75)
    expect(paths.blendOffsetForRotation(-90)).toBeCloseTo(0.25)
    expect(paths.blendOffsetForRotation(180)).toBeCloseTo(0.5)
    expect(paths.environmentOverlayOpacity).toBeCloseTo(0.35)
  })
})

describe('environment map options', () => {
  beforeEach(() => {
    invoke.mockReset()
    toAssetUrl.mockClear()
  })

  it('turns records into options and caches the list until forced or reset', async () => {
    invoke.mockResolvedValue([builtin('001'), { ...custom, format: 'png', file_path: '/sitepack/.environment_maps/e.png' }, custom])
    const list = await options.loadEnvironmentMapOptions(true)
    expect(list.map((o) => [o.label, o.value, o.builtIn, o.loadUrl, o.previewUrl, o.supportsImagePreview])).toEqual([
      [
        'Metal 001',
        'HDRIs/GSG_PRO_STUDIOS_METAL_001.jpg',
        true,
        '/HDRIs/GSG_PRO_STUDIOS_METAL_001.jpg',
        '/HDRIs/GSG_PRO_STUDIOS_METAL_001.jpg',
        true,
      ],
      [
        'Hall',
        '/sitepack/.environment_maps/e.png',
        false,
        'asset://localhost/data/sitepack/.environment_maps/e.png',
        'asset://localhost/data/sitepack/.environment_maps/e.png',
        true,
      ],
      ['Hall', '/sitepack/.environment_maps/env_1_2.hdr', false, 'asset://localhost/data/sitepack/.environment_maps/env_1_2.hdr', '', false],
    ])
    expect(list[2].original_name).toBe('hall.hdr')
    await options.loadEnvironmentMapOptions()
    expect(invoke).toHaveBeenCalledTimes(1)

    const seen: string[] = []
    const target = new EventTarget()
    vi.stubGlobal('window', target)
    target.addEventListener('environment-map-library-updated', (e) => seen.push(e.type))
    options.resetEnvironmentMapOptions()
    vi.unstubAllGlobals()
    expect(seen).toEqual(['environment-map-library-updated'])
    await options.loadEnvironmentMapOptions()
    expect(invoke).toHaveBeenCalledTimes(2)
  })

  it('shares one pending request and answers the fallback list when the command fails', async () => {
    let reject!: (e: unknown) => void
    invoke.mockReturnValue(new Promise((_, r) => (reject = r)))
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const a = options.loadEnvironmentMapOptions(true)
    const b = options.loadEnvironmentMapOptions()
    reject(new Error('no db'))
    const [la, lb] = await Promise.all([a, b])
    expect(la).toBe(lb)
    expect(la).toEqual(paths.fallbackEnvironmentMapOptions())
    expect(la[0]).toMatchObject({ value: 'HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg', sort_order: 38, loadUrl: '/HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg' })
    expect(error).toHaveBeenCalledWith('加载环境光列表失败:', expect.any(Error))
    expect(invoke).toHaveBeenCalledTimes(1)
    error.mockRestore()
  })

  it('falls back when a URL cannot be made', async () => {
    invoke.mockResolvedValue([custom])
    toAssetUrl.mockRejectedValueOnce(new Error('no data dir'))
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await options.loadEnvironmentMapOptions(true)).toEqual(paths.fallbackEnvironmentMapOptions())
    error.mockRestore()
  })
})
