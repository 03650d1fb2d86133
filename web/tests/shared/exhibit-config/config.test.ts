import { describe, expect, it } from 'vitest'
import { createDefaultRenderQuality } from '../../../src/scene/renderQuality'
import {
  defaultExhibitConfig,
  normalizeExhibitConfig,
  normalizeItemType,
  normalizeMediaItem,
  serializeExhibitConfig,
} from '../../../src/shared/exhibit-config/config'
import { clampScreenPos, normalizeCssLength } from '../../../src/shared/exhibit-config/values'

const ids = () => {
  let n = 0
  return () => `m-${++n}`
}

describe('value rules', () => {
  it.each([
    [12, 'x', '12px'],
    [' 12PX ', 'x', '12PX'],
    ['-3.5', 'x', '-3.5px'],
    ['50%', 'x', '50%'],
    ['12 px', 'x', 'x'],
    ['abc', 'x', 'x'],
    ['', 'x', 'x'],
    [true, 'x', 'x'],
    [Number.NaN, 'x', 'x'],
    [null, '0px', '0px'],
  ])('normalizeCssLength(%j, %j) = %j', (value, fallback, expected) => {
    expect(normalizeCssLength(value, fallback)).toBe(expected)
  })

  it.each([
    [-1, 0.05],
    [2, 0.95],
    ['0.7', 0.5],
    [0.123456, 0.1235],
    [Number.POSITIVE_INFINITY, 0.5],
    [undefined, 0.5],
  ])('clampScreenPos(%j) = %j', (value, expected) => {
    expect(clampScreenPos(value)).toBe(expected)
  })

  it.each([
    [' m3d ', 'm3d'],
    ['vd', 'vd'],
    ['VD', ''],
    [null, ''],
    [7, ''],
  ])('normalizeItemType(%j) = %j', (value, expected) => {
    expect(normalizeItemType(value)).toBe(expected)
  })
})

describe('normalizeExhibitConfig', () => {
  it('an empty m3d document gives exactly the m3d defaults', () => {
    const config = normalizeExhibitConfig({}, 'm3d')
    expect(config).toEqual(defaultExhibitConfig('m3d'))
    expect(config.im).toEqual([])
    expect(config.render_quality).toEqual(createDefaultRenderQuality())
  })

  it('keeps title_name false and an empty name; null name becomes the default', () => {
    expect(normalizeExhibitConfig({ title_name: false, name: '' }, 'm3d')).toMatchObject({ title_name: false, name: '' })
    expect(normalizeExhibitConfig({ name: null }, 'vd').name).toBe('')
  })

  it.each([
    [{ playMode: 'once' }, 'click'],
    [{ mode: 'sequence', playMode: 'once' }, 'sequence'],
    [{ mode: 'bogus' }, 'loop'],
    [undefined, 'loop'],
  ])('video %j -> mode %s', (video, mode) => {
    expect((normalizeExhibitConfig({ video }, 'vd').video as { mode: string }).mode).toBe(mode)
  })

  it.each([
    ['', 0],
    [null, 0],
    [undefined, 100],
    [150, 100],
    [33.5, 34],
    ['abc', 100],
  ])('video.volume %j -> %j', (volume, expected) => {
    const video = volume === undefined ? {} : { volume }
    expect((normalizeExhibitConfig({ video }, 'vd').video as { volume: number }).volume).toBe(expected)
  })

  it.each([
    [0, 0.1],
    [7, 5],
    ['big', 1],
    [1.234, 1.23],
    [2.345, 2.35],
  ])('model.scale %j -> %j', (scale, expected) => {
    expect((normalizeExhibitConfig({ model: { scale } }, 'm3d').model as { scale: number }).scale).toBe(expected)
  })

  it.each([
    [200, 180],
    [-179.6, -180],
    [2.5, 3],
    [-2.5, -2],
    ['x', 0],
  ])('hdr_rotation %j -> %j', (value, expected) => {
    expect(normalizeExhibitConfig({ hdr_rotation: value }, 'm3d').hdr_rotation).toBe(expected)
  })

  it('drops catalogue keys and applies each type its own keys', () => {
    const doc = { id: 4, project_name: 'p', description: 'd', sao: { stu: true }, intro: { mode: 'weird', text: 't' }, demo_scene: 'x' }
    for (const type of ['m3d', 'vd', 'gaussian_test', 'demo_test', '']) {
      const c = normalizeExhibitConfig(doc, type)
      expect(c).not.toHaveProperty('id')
      expect(c).not.toHaveProperty('sao')
      expect((c.intro as { text: string }).text).toBe('t')
    }
    expect((normalizeExhibitConfig(doc, 'm3d').intro as { mode: string }).mode).toBe('once')
    expect((normalizeExhibitConfig(doc, 'demo_test').intro as { mode: string }).mode).toBe('weird')
    expect(normalizeExhibitConfig(doc, 'demo_test').demo_scene).toBe('earth')
    expect(normalizeExhibitConfig({ model: { position: { x: 9, y: '-1.234' }, rotation: { z: 270 } } }, 'gaussian_test').model).toEqual({
      scale: 1,
      position: { x: 5, y: -1.23, z: 0 },
      rotation: { x: 0, y: 0, z: 180 },
    })
  })

  it.each([[null], [42], ['text'], [[1, 2]]])('a document of shape %j normalises to the defaults', (doc) => {
    expect(normalizeExhibitConfig(doc, 'm3d')).toEqual(defaultExhibitConfig('m3d'))
  })
})

describe('normalizeMediaItem', () => {
  it.each([
    ['  clip.MOV ', { path: 'clip.MOV', type: 'video', viewerPos: { y: '0px' } }],
    [
      { file_name: 'a.jpg', type: 'pdf' },
      { path: 'a.jpg', type: 'image', viewerPos: { y: '0px' } },
    ],
    [
      { path: 'b.png', type: 'video', viewerPos: { y: 12 } },
      { path: 'b.png', type: 'video', viewerPos: { y: '12px' } },
    ],
    [{ path: '   ' }, null],
    ['', null],
    [5, null],
  ])('%j', (value, expected) => {
    const item = normalizeMediaItem(value, ids())
    if (expected === null) expect(item).toBeNull()
    else expect(item).toEqual({ _draftId: 'm-1', ...expected })
  })
})

describe('serializeExhibitConfig', () => {
  it('m3d: two rows of one key give one entry with the later values, in the first place', () => {
    const rows = [
      { _draftId: 'a', key: 'P1', name: 'first' },
      { _draftId: 'b', key: 'P2', name: 'two' },
      { _draftId: 'c', key: 'P1', name: 'second' },
    ]
    const out = serializeExhibitConfig(defaultExhibitConfig('m3d'), rows, [], 'm3d')
    expect(Object.keys(out.plus_tpoints as object)).toEqual(['P1', 'P2'])
    expect((out.plus_tpoints as Record<string, unknown>).P1).toEqual({ name: 'second' })
  })

  it('m3d writes exactly its keys, in order, with the save rules', () => {
    const config = {
      ...defaultExhibitConfig('m3d'),
      name: null,
      extra: 1,
      plus_anim: { fps: 0, spite: 'x', idel: [1, 2] },
      buttonsPosition: { left: 'bad', top: 40 },
      im: [{ path: 'a.mp4', type: 'video', viewerPos: { y: '5' } }, { path: '', type: 'image' }, 'x'],
      hdrmap: '',
    }
    const buttons = [{ label: 'B', video: null, mode: '', videoPos: { y: 'nope' } }]
    const out = serializeExhibitConfig(config, [], buttons, 'm3d')
    expect(Object.keys(out)).toEqual([
      'name',
      'title_name',
      'intro',
      'plus',
      'model',
      'hdrmap',
      'hdr_rotation',
      'plus_anim',
      'plus_tpoints',
      'buttons',
      'buttonsPosition',
      'render_quality',
      'anim',
      'im',
    ])
    expect(out).toMatchObject({
      name: '',
      hdrmap: 'HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg',
      plus_anim: { fps: 30, spite: [1, 50, 51, 100], idel: [1, 2] },
      buttons: { B: { video: '', mode: 'once', videoPos: { y: '0px' } } },
      buttonsPosition: { left: '20px', top: '40px' },
      im: [{ path: 'a.mp4', type: 'video', viewerPos: { y: '5px' } }],
    })
  })

  it('vd writes video with its five keys only; no playMode', () => {
    const loaded = normalizeExhibitConfig({ video: { playMode: 'once', volume: 150 } }, 'vd')
    expect(serializeExhibitConfig(loaded, [], [], 'vd').video).toEqual({
      mode: 'click',
      standbyVideo: '',
      muted: false,
      volume: 100,
      objectFit: 'cover',
    })
  })

  it('demo_test saves earth for an unknown scene; no type saves only the common keys', () => {
    expect(serializeExhibitConfig({ demo_scene: 'moon' }, [], [], 'demo_test').demo_scene).toBe('earth')
    expect(Object.keys(serializeExhibitConfig({ plus: true, video: {} }, [], [], ''))).toEqual(['name', 'title_name', 'intro'])
  })

  it('a point key "__proto__" stays a plain key', () => {
    const out = serializeExhibitConfig(defaultExhibitConfig('m3d'), [{ _draftId: 'a', key: '__proto__', name: 'x' }], [], 'm3d')
    expect(JSON.parse(JSON.stringify(out)).plus_tpoints).toEqual({ ['__proto__']: { name: 'x' } })
    expect(Object.getPrototypeOf(out.plus_tpoints)).toBe(Object.prototype)
  })
})
