import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  changeItemType,
  creationRecord,
  editExhibitForm,
  errorDetail,
  itemTypeTag,
  linkRecord,
  newExhibitForm,
  parseConfigJson,
  recomputeConfigJson,
  reorder,
  saveRecord,
  type ExhibitForm,
} from '../../src/admin/exhibits/exhibitRules'
import { absoluteDropPath, extensionOf, MEDIA_SLOTS, pathFromUriList, slotAccepts, uploadedPathToLink } from '../../src/admin/exhibits/mediaSlots'

afterEach(() => vi.restoreAllMocks())

describe('config_json', () => {
  it.each<[string, unknown, Record<string, unknown>, boolean]>([
    ['null', null, {}, false],
    ['blank text', '   ', {}, false],
    ['a number', 5, {}, false],
    ['broken JSON', '{"a":', {}, true],
    ['a JSON list', '[1,2]', {}, true],
    ['a JSON text', '"x"', {}, true],
    ['JSON null', 'null', {}, true],
    ['an object', '{"demo_scene":"particles","x":1}', { demo_scene: 'particles', x: 1 }, false],
  ])('%s parses to its object, else an empty one with a warning', (_name, value, expected, warned) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(parseConfigJson(value)).toEqual(expected)
    expect(warn.mock.calls.length > 0).toBe(warned)
    if (warned) expect(warn.mock.calls[0][0]).toBe('[ExhibitManager] 解析 config_json 失败，已回退为空对象:')
  })

  it.each<[string, string, string, string, string]>([
    ['demo_test puts its scene in', '', 'demo_test', 'earth', '{"demo_scene":"earth"}'],
    ['an unknown scene counts as earth', '{"demo_scene":"particles"}', 'demo_test', 'volcano', '{"demo_scene":"earth"}'],
    ['other types drop the scene', '{"demo_scene":"particles","keep":true}', 'm3d', 'particles', '{"keep":true}'],
    ['nothing left is the empty text', '{"demo_scene":"earth"}', 'vd', 'earth', ''],
    ['broken text is replaced', 'not json', 'gaussian_test', 'earth', ''],
  ])('%s', (_name, text, type, scene, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(recomputeConfigJson(text, type, scene)).toBe(expected)
  })

  it('keeps particles for demo_test and the other keys as they were', () => {
    expect(recomputeConfigJson('{"a":{"b":[1]}}', 'demo_test', 'particles')).toBe('{"a":{"b":[1]},"demo_scene":"particles"}')
  })
})

describe('item types', () => {
  it.each([
    ['m3d', '3D模型', 'primary'],
    ['vd', '视频', 'success'],
    ['demo_test', '测试', 'warning'],
    ['gaussian_test', '高斯泼溅', 'warning'],
    ['hologram', 'hologram', 'info'],
    ['', '未知类型', 'info'],
  ])('%s shows %s', (type, label, tag) => {
    expect(itemTypeTag(type)).toEqual({ label, tag })
  })

  const filled = (): ExhibitForm => ({
    ...newExhibitForm(0, 1),
    model_path: '/sitepack/.assets/a.glb',
    video_path: '/sitepack/.assets/v.mp4',
    config_json: '{"demo_scene":"particles","x":1}',
    demo_scene: 'particles',
  })

  it.each<[string, string, string, boolean, string]>([
    ['demo_test', '', '', true, '{"demo_scene":"particles","x":1}'],
    ['m3d', '/sitepack/.assets/a.glb', '', false, '{"x":1}'],
    ['gaussian_test', '/sitepack/.assets/a.glb', '', false, '{"x":1}'],
    ['vd', '', '/sitepack/.assets/v.mp4', true, '{"x":1}'],
  ])('changing to %s clears what the type cannot hold', (type, model, video, clearsInfo, config) => {
    const form = filled()
    expect(changeItemType(form, type).clearModelInfo).toBe(clearsInfo)
    expect([form.item_type, form.model_path, form.video_path, form.config_json]).toEqual([type, model, video, config])
  })

  it('an edit form reads the scene from the record and recomputes config_json', () => {
    const form = editExhibitForm(
      {
        id: 4,
        project_name: 'Demo',
        item_type: 'demo_test',
        config_json: '{"demo_scene":"particles"}',
        description: null,
        sort_order: 2,
        is_default: 0,
        is_enabled: 0,
        include_in_loop: 1,
        preview_url: 'blob:x',
      },
      7,
    )
    expect(form).toMatchObject({ id: 4, demo_scene: 'particles', config_json: '{"demo_scene":"particles"}', description: '', is_enabled: 0 })
    expect(form).not.toHaveProperty('preview_url')
  })
})

describe('records sent to save_exhibit', () => {
  const form = (): ExhibitForm => ({ ...newExhibitForm(3, 1700000000000), project_name: '', description: 'd', item_type: 'demo_test' })

  it('a new form: generated name, order after the list, on and in the loop', () => {
    expect(newExhibitForm(3, 1700000000000)).toEqual({
      id: null,
      project_name: 'exhibit_1700000000000',
      item_type: 'm3d',
      demo_scene: 'earth',
      model_path: '',
      video_path: '',
      preview_path: '',
      description: '',
      sort_order: 3,
      config_json: '',
      is_enabled: 1,
      include_in_loop: 1,
    })
  })

  it('creation names an unnamed exhibit and carries the scene', () => {
    expect(creationRecord(form(), 42)).toEqual({
      project_name: 'exhibit_42',
      description: 'd',
      item_type: 'demo_test',
      config_json: '{"demo_scene":"earth"}',
      sort_order: 3,
      include_in_loop: 1,
    })
  })

  it('a link sends its own media field only', () => {
    const f = { ...form(), id: 9, item_type: 'm3d', model_path: '/old.glb', video_path: '/v.mp4' }
    const record = linkRecord(f, MEDIA_SLOTS.preview, '/sitepack/.assets/thumb_1.jpg')
    expect(record).toMatchObject({ id: 9, preview_path: '/sitepack/.assets/thumb_1.jpg', config_json: null })
    expect(record).not.toHaveProperty('model_path')
    expect(record).not.toHaveProperty('video_path')
  })

  it('the save sends the whole form without the scene', () => {
    const record = saveRecord({ ...form(), demo_scene: 'particles' })
    expect(record).not.toHaveProperty('demo_scene')
    expect(record.config_json).toBe('{"demo_scene":"particles"}')
    expect(saveRecord({ ...form(), item_type: 'm3d' }).config_json).toBeNull()
  })
})

describe('reorder', () => {
  const rows = () => [10, 11, 12, 13].map((id, i) => ({ id, sort_order: i * 5 }))

  it('moving row 2 down renumbers every row to its index', () => {
    const r = reorder(rows(), 1, 2)!
    expect(r.orders).toEqual([
      { id: 10, sort_order: 0 },
      { id: 12, sort_order: 1 },
      { id: 11, sort_order: 2 },
      { id: 13, sort_order: 3 },
    ])
    expect(r.list.map((x) => x.sort_order)).toEqual([0, 1, 2, 3])
  })

  it.each([
    [0, -1],
    [3, 4],
    [1, 1],
  ])('%i -> %i moves nothing', (from, to) => {
    const list = rows()
    expect(reorder(list, from, to)).toBeNull()
    expect(list.map((x) => x.sort_order)).toEqual([0, 5, 10, 15])
  })
})

describe('dropped files', () => {
  it.each([
    ['Chair.GLB', 'glb'],
    ['archive.tar.gz', 'gz'],
    ['README', ''],
    ['.hidden', 'hidden'],
  ])('%s has the extension "%s"', (name, ext) => expect(extensionOf(name)).toBe(ext))

  it.each<[keyof typeof MEDIA_SLOTS, string, boolean]>([
    ['model', 'a.KSPLAT', true],
    ['model', 'notes.txt', false],
    ['model', 'model', false],
    ['video', 'clip.MOV', true],
    ['video', 'clip.avi', false],
    ['preview', 'p.webp', true],
    ['preview', 'p.gif', false],
  ])('%s slot takes %s: %s', (slot, name, ok) => expect(slotAccepts(MEDIA_SLOTS[slot], name)).toBe(ok))

  it.each<[string | null, string | null]>([
    ['/home/op/a.glb', '/home/op/a.glb'],
    ['C:\\models\\a.glb', 'C:/models/a.glb'],
    ['\\\\server\\share\\a.glb', '//server/share/a.glb'],
    ['models/a.glb', null],
    ['', null],
    [null, null],
  ])('drop path %s -> %s', (path, expected) => expect(absoluteDropPath(path)).toBe(expected))

  it.each<[string, string | null]>([
    ['file:///home/op/My%20Models/%E6%A8%A1%E5%9E%8B.glb\r\n', '/home/op/My Models/模型.glb'],
    ['# comment\nfile://localhost/tmp/a.png', '/tmp/a.png'],
    ['file://otherhost/tmp/a.png', null],
    ['https://example.com/a.png', null],
    ['file:///tmp/%E0%A4%A.png', null],
    ['', null],
  ])('uri list %j -> %s', (text, expected) => expect(pathFromUriList(text)).toBe(expected))

  it('an uploaded image links its thumbnail for the preview slot, else itself', () => {
    const withThumb = { file_path: '/sitepack/.assets/preview_1.png', preview_path: '/sitepack/.assets/thumb_1.jpg' }
    const without = { file_path: '/sitepack/.assets/preview_2.webp', preview_path: null }
    expect(uploadedPathToLink(MEDIA_SLOTS.preview, withThumb)).toBe('/sitepack/.assets/thumb_1.jpg')
    expect(uploadedPathToLink(MEDIA_SLOTS.preview, without)).toBe('/sitepack/.assets/preview_2.webp')
    expect(uploadedPathToLink(MEDIA_SLOTS.model, { file_path: '/m.glb', preview_path: '/t.jpg' })).toBe('/m.glb')
  })
})

describe('error detail', () => {
  it.each<[unknown, string]>([
    [new Error('boom'), 'boom'],
    ['展品不存在', '展品不存在'],
    [{ code: 3 }, '{"code":3}'],
    [null, '未知错误'],
    ['', '未知错误'],
  ])('%j -> %s', (error, text) => expect(errorDetail(error)).toBe(text))
})
