import { describe, expect, it } from 'vitest'
import { createDefaultRenderQuality, normalizeRenderQuality } from '../../../src/scene/renderQuality'
import { readExhibitDocument } from '../../../src/shared/exhibit-config/document'

const defaults = createDefaultRenderQuality()

describe('readExhibitDocument', () => {
  it.each([
    ['nothing', undefined, {}],
    ['null', null, {}],
    ['a list', [1, 2], {}],
    ['a text', '{"name":"x"}', {}],
    [
      'members of their kind stay',
      { name: 'A', hdrmap: 'h.jpg', hdr_rotation: 30, im: ['a.jpg'], demo_scene: 'particles' },
      { name: 'A', hdrmap: 'h.jpg', hdr_rotation: 30, im: ['a.jpg'], demo_scene: 'particles' },
    ],
    ['numeric texts stay for the value rules', { hdr_rotation: ' 45 ' }, { hdr_rotation: ' 45 ' }],
    ['booleans by truthiness', { title_name: 1, plus: '' }, { title_name: true, plus: false }],
    ['null members are absent', { title_name: null, plus: null, intro: null, plus_anim: null }, {}],
    [
      'members of another kind are absent',
      { name: 5, hdrmap: {}, hdr_rotation: true, im: 'a.jpg', intro: 'x', model: [1], plus_tpoints: [], buttons: 'b', video: 3, demo_scene: 1 },
      {},
    ],
    [
      'objects keep their inner keys',
      { model: { scale: '2', position: { x: 1 } }, intro: { text: 't', extra: 1 } },
      { model: { scale: '2', position: { x: 1 } }, intro: { text: 't', extra: 1 } },
    ],
  ])('%s', (_, raw, members) => {
    expect(readExhibitDocument(raw)).toEqual({ ...members, render_quality: defaults })
  })

  it.each([
    ['absent', undefined],
    ['null', null],
    ['false', false],
    ['a text', 'high'],
  ])('a render quality that is %s gives the default set', (_, value) => {
    expect(readExhibitDocument({ render_quality: value }).render_quality).toEqual(defaults)
  })

  it('a stored render quality is normalised: out-of-range values clamped, missing ones defaulted', () => {
    const stored = { exposure: 99, ssrEnabled: 'false' }
    const read = readExhibitDocument({ render_quality: stored }).render_quality
    expect(read).toEqual(normalizeRenderQuality(stored))
    expect(read).not.toEqual(defaults)
    expect(Object.keys(read).sort()).toEqual(Object.keys(defaults).sort())
  })

  it('keeps unknown keys, so a read, changed and saved document loses nothing', () => {
    const stored = { id: 7, model_path: 'm.glb', sao: { stu: true }, future: [1, { a: 2 }], name: 'A', plus: true }
    const doc = readExhibitDocument(JSON.parse(JSON.stringify(stored)))
    doc.name = 'B'
    const saved = JSON.parse(JSON.stringify(doc))
    expect(saved).toMatchObject({ ...stored, name: 'B' })
  })

  it('is a copy: changing the document leaves the stored object alone', () => {
    const stored = { intro: { text: 't' }, extra: { deep: 1 } }
    const doc = readExhibitDocument(stored)
    ;(doc.intro as { text: string }).text = 'changed'
    ;(doc.extra as { deep: number }).deep = 2
    expect(stored).toEqual({ intro: { text: 't' }, extra: { deep: 1 } })
  })

  it('a "__proto__" key stays a plain key', () => {
    const doc = readExhibitDocument(JSON.parse('{"__proto__": {"polluted": true}, "name": "A"}'))
    expect(({} as Record<string, unknown>).polluted).toBeUndefined()
    expect(Object.prototype.hasOwnProperty.call(doc, '__proto__')).toBe(true)
    expect(doc.name).toBe('A')
  })
})
