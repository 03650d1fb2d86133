import { describe, expect, it, vi } from 'vitest'

// Paths become URLs by a visible rule; "bad" ones fail the conversion.
vi.mock('../../src/api/paths', () => ({
  toAssetUrl: async (p: string) => {
    if (p.includes('bad')) throw new Error('no url')
    return `url:${p}`
  },
}))

const rules = await import('../../src/admin/backgrounds/backgroundRules')
const { WHITE_BG_VALUE } = rules

const row = (over: Partial<import('../../src/admin/backgrounds/backgroundRules').BackgroundRow> = {}) => ({
  ...rules.emptyForm(0),
  name: 'Hall',
  src_path: '/data/sitepack/bg/hall.jpg',
  ...over,
})

describe('valid default', () => {
  const listed = [{ id: 3 }, { id: 12 }]
  it.each<[unknown, string]>([
    ['3', '3'],
    [' 12 ', '12'],
    ['', WHITE_BG_VALUE],
    ['   ', WHITE_BG_VALUE],
    [null, WHITE_BG_VALUE],
    ['9', WHITE_BG_VALUE],
    ['03', WHITE_BG_VALUE],
    [WHITE_BG_VALUE, WHITE_BG_VALUE],
  ])('%j -> %j', (value, expected) => {
    expect(rules.validDefault(value, listed)).toBe(expected)
  })

  it('stores the white background as empty text and names the chosen one', () => {
    const list = [{ id: 3, name: '展厅' }]
    expect(rules.storedDefault(WHITE_BG_VALUE)).toBe('')
    expect(rules.storedDefault('3')).toBe('3')
    expect(rules.defaultSwitchedText('3', list)).toBe('默认背景已切换为“展厅”')
    expect(rules.defaultSwitchedText('', list)).toBe('默认背景已切换为系统空白背景')
  })
})

describe('save payload', () => {
  it.each<[string, Partial<import('../../src/admin/backgrounds/backgroundRules').BackgroundRow>, Record<string, unknown>]>([
    ['blank name', { name: '   ' }, { name: '未命名背景' }],
    ['trimmed name', { name: ' Hall ' }, { name: 'Hall' }],
    ['image without preview reuses its source', {}, { preview_path: '/data/sitepack/bg/hall.jpg' }],
    ['image keeps its own preview', { preview_path: '/p/thumb.jpg' }, { preview_path: '/p/thumb.jpg' }],
    ['video without poster', { item_type: 'video', src_path: '/v.mp4' }, { preview_path: '', reflection_hdri_path: null }],
    [
      'video never keeps a reflection map',
      { item_type: 'video', src_path: '/v.mp4', reflection_hdri_path: 'HDRIs/GSG_PRO_STUDIOS_METAL_001.jpg' },
      { reflection_hdri_path: null },
    ],
    [
      'image with a map',
      { reflection_hdri_path: 'HDRIs/GSG_PRO_STUDIOS_METAL_001.jpg' },
      { reflection_hdri_path: 'HDRIs/GSG_PRO_STUDIOS_METAL_001.jpg' },
    ],
    ['image without a map', { reflection_hdri_path: '  ' }, { reflection_hdri_path: null }],
    ['NaN sort order', { sort_order: Number.NaN }, { sort_order: 0 }],
    ['cleared sort order', { sort_order: null as unknown as number }, { sort_order: 0 }],
    ['fractional sort order', { sort_order: 2.7 }, { sort_order: 2 }],
    ['new record', {}, { id: null }],
    ['edited record', { id: 7 }, { id: 7 }],
  ])('%s', (_, over, expected) => {
    expect(rules.backgroundPayload(row(over))).toMatchObject(expected)
  })

  it.each<[string, string, { name: string; src_path: string }]>([
    ['', '', { name: '请输入名称', src_path: '请选择背景资源' }],
    ['  ', '/a.jpg', { name: '', src_path: '' }],
    ['Hall', '', { name: '', src_path: '请选择背景资源' }],
  ])('form %j / %j is refused with %j', (name, src_path, expected) => {
    expect(rules.formErrors({ name, src_path })).toEqual(expected)
  })

  it('sends exactly the record fields', () => {
    expect(Object.keys(rules.backgroundPayload(row()))).toEqual([
      'id',
      'name',
      'item_type',
      'src_path',
      'preview_path',
      'reflection_hdri_path',
      'sort_order',
    ])
  })
})

describe('reflection map label', () => {
  const options = [{ value: '/sitepack/.environment_maps/env_1.hdr', label: '展厅光', previewUrl: '' }]
  it.each<[unknown, string]>([
    ['', '未绑定'],
    [null, '未绑定'],
    ['/sitepack/.environment_maps/env_1.hdr', '展厅光'],
    ['HDRIs/GSG_PRO_STUDIOS_METAL_001.jpg', 'Metal 001'],
    ['GSG_PRO_STUDIOS_METAL_045.JPG', 'Metal 045'],
    ['/maps/studio.EXR', 'studio'],
    ['/maps/plain', 'plain'],
  ])('%j -> %j', (path, expected) => {
    expect(rules.reflectionLabel(path, options)).toBe(expected)
  })
})

describe('decorating and picking', () => {
  it.each<[string, Record<string, unknown>, { src_url: string; preview_url: string }]>([
    ['image previews itself', { item_type: 'img', src_path: ' /a.jpg ' }, { src_url: 'url:/a.jpg', preview_url: 'url:/a.jpg' }],
    ['video without poster', { item_type: 'video', src_path: '/v.mp4', preview_path: null }, { src_url: 'url:/v.mp4', preview_url: '' }],
    ['video poster', { item_type: 'video', src_path: '/v.mp4', preview_path: '/p.jpg' }, { src_url: 'url:/v.mp4', preview_url: 'url:/p.jpg' }],
    ['failed conversion keeps the path', { item_type: 'img', src_path: '/bad.jpg' }, { src_url: '/bad.jpg', preview_url: '/bad.jpg' }],
    ['no source', { item_type: 'img', src_path: null }, { src_url: '', preview_url: '' }],
  ])('%s', async (_, item, expected) => {
    expect(await rules.decorateBackground(item)).toMatchObject(expected)
  })

  const asset = (over: Record<string, unknown>) => ({
    id: 1,
    asset_type: 'image',
    name: 'Stage',
    original_name: 'stage.png',
    file_path: '/sitepack/.assets/a.png',
    preview_path: null,
    ...over,
  })

  it.each<[string, Record<string, unknown>, Record<string, unknown>, Record<string, unknown>]>([
    [
      'image brings its thumbnail',
      {},
      { preview_path: '/sitepack/.assets/t.jpg' },
      { item_type: 'img', preview_path: '/sitepack/.assets/t.jpg', preview_url: 'url:/sitepack/.assets/t.jpg' },
    ],
    [
      'image without thumbnail previews itself',
      {},
      {},
      { preview_path: '/sitepack/.assets/a.png', preview_url: 'url:/sitepack/.assets/a.png', name: 'Stage' },
    ],
    [
      'video drops the map and has no poster',
      { reflection_hdri_path: 'HDRIs/x.jpg' },
      { asset_type: 'video', file_path: '/sitepack/.assets/v.mp4' },
      { item_type: 'video', preview_path: '', preview_url: '', reflection_hdri_path: '', src_url: 'url:/sitepack/.assets/v.mp4' },
    ],
    ['image keeps the map', { reflection_hdri_path: 'HDRIs/x.jpg' }, {}, { reflection_hdri_path: 'HDRIs/x.jpg' }],
    ['a typed name wins', { name: ' Mine ' }, {}, { name: 'Mine' }],
    ['original name when unnamed', {}, { name: '' }, { name: 'stage.png' }],
  ])('%s', async (_, formOver, assetOver, expected) => {
    const form = { ...rules.emptyForm(2), ...formOver }
    expect(await rules.withPickedSource(form, asset(assetOver))).toMatchObject(expected)
  })

  it('a new form starts after the listed backgrounds; an edited copy fills the gaps', () => {
    expect(rules.emptyForm(4)).toMatchObject({ id: null, item_type: 'img', sort_order: 4, name: '' })
    expect(rules.formFromRow({ id: 2, name: 'x', item_type: '', sort_order: undefined })).toMatchObject({
      id: 2,
      item_type: 'img',
      sort_order: 0,
      preview_path: '',
      reflection_hdri_path: '',
    })
  })
})
