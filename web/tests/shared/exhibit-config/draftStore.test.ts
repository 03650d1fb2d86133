import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { createFakeBridge, flushPromises, type FakeBridge } from '../../support/fakeBridge'
import { clearExhibitConfigDrafts, getExhibitConfigDraft } from '../../../src/shared/exhibit-config/draftStore'
import { isPlainObject } from '../../../src/shared/exhibit-config/values'

// The catalogue as the page meets it: the document comes back with its object keys sorted and
// the catalogue's own keys laid over it.
function sortKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortKeys)
  if (!isPlainObject(value)) return value
  return Object.fromEntries(
    Object.keys(value)
      .sort()
      .map((k) => [k, sortKeys(value[k])]),
  )
}

let bridge: FakeBridge
const stored = new Map<number, unknown>()

function catalogue(docs: Record<number, unknown>) {
  for (const [id, doc] of Object.entries(docs)) stored.set(Number(id), doc)
  bridge.on('get_exhibit_config', ({ exhibitId }: Record<string, unknown>) => {
    const doc = stored.get(exhibitId as number) ?? {}
    return sortKeys({
      ...(doc as object),
      id: exhibitId,
      project_name: 'p',
      description: null,
      item_type: 'm3d',
      model_path: '/x/m.glb',
      sao: { stu: true },
    })
  })
  bridge.on('save_exhibit_config', ({ exhibitId, config }: Record<string, unknown>) => {
    stored.set(exhibitId as number, structuredClone(config))
    return null
  })
  bridge.on('save_tpoint_screen_pos', null)
  bridge.on('get_environment_maps', [])
}

beforeEach(() => {
  clearExhibitConfigDrafts()
  stored.clear()
  bridge = createFakeBridge()
  bridge.install()
  catalogue({})
})
afterEach(() => bridge.uninstall())

const settle = async () => {
  await flushPromises()
  await nextTick()
  await flushPromises()
}

describe('registry', () => {
  it('one store per id; ids keep separate counters', async () => {
    const a = getExhibitConfigDraft(5, { itemType: 'm3d' })
    expect(getExhibitConfigDraft('5')).toBe(a)
    const b = getExhibitConfigDraft(6, { itemType: 'm3d', exhibitName: '灯' })
    expect(b).not.toBe(a)
    expect(b.state.exhibitName).toBe('灯')
    a.addTpoint()
    b.addTpoint()
    expect(a.state.tpointsList[0]._draftId).toBe('tp-5-1')
    expect(b.state.tpointsList[0]._draftId).toBe('tp-6-1')
  })

  it('concurrent loads share one request', async () => {
    const held = bridge.hold('get_exhibit_config')
    const d = getExhibitConfigDraft(1, { itemType: 'm3d' })
    const one = d.ensureLoaded()
    const two = d.ensureLoaded()
    await flushPromises()
    held.resolve({ name: 'n' })
    await Promise.all([one, two])
    expect(bridge.callsOf('get_exhibit_config')).toHaveLength(1)
    expect(d.state.initialized).toBe(true)
  })
})

describe('save and reload', () => {
  it('what is saved comes back the same through the key-sorting catalogue', async () => {
    catalogue({
      3: {
        plus_tpoints: { Zed: { name: 'z', screenPos: { x: 0.2, y: 0.4 } }, Alpha: { name: 'a' } },
        buttons: { 按钮1: { video: 'v.mp4' } },
        im: ['a.png'],
      },
    })
    const d = getExhibitConfigDraft(3, { itemType: 'm3d' })
    await d.ensureLoaded()
    d.state.config.hdr_rotation = 45
    await settle()
    expect(d.state.dirty).toBe(true)
    const saved = await d.save()
    expect(d.state.dirty).toBe(false)
    await d.ensureLoaded(true)
    await settle()
    expect(d.state.dirty).toBe(false)
    expect(JSON.stringify(sortKeys(d.getPlainConfig()))).toBe(JSON.stringify(sortKeys(saved)))
    expect(d.state.tpointsList.map((r) => r.key)).toEqual(['Alpha', 'Zed'])
  })

  it('a failed save keeps dirty and the baseline', async () => {
    const d = getExhibitConfigDraft(4, { itemType: 'm3d' })
    await d.ensureLoaded()
    d.state.config.name = 'changed'
    await settle()
    bridge.fail('save_exhibit_config', 'disk full')
    await expect(d.save()).rejects.toBe('disk full')
    expect(d.state.saving).toBe(false)
    expect(d.state.dirty).toBe(true)
    d.state.config.name = ''
    await settle()
    expect(d.state.dirty).toBe(false)
  })

  it('a change the serialiser normalises away does not make the draft dirty', async () => {
    const d = getExhibitConfigDraft(7, { itemType: 'm3d' })
    await d.ensureLoaded()
    ;(d.state.config.model as { scale: number }).scale = 1.001
    d.state.config.unknownKey = 1
    await settle()
    expect(d.state.dirty).toBe(false)
  })
})

describe('rows', () => {
  it('addTpoint after Part001, Part002 and Part004 creates Part005 named 标注点4', async () => {
    catalogue({ 8: { plus_tpoints: { Part001: {}, Part002: {}, Part004: {} } } })
    const d = getExhibitConfigDraft(8, { itemType: 'm3d' })
    await d.ensureLoaded()
    d.addTpoint()
    const row = d.state.tpointsList.at(-1)!
    expect(row.key).toBe('Part005')
    expect(row.name).toBe('标注点4')
    expect(d.state.activeTab).toBe('tpoints')
    expect(d.state.expandedTpointRowKeys).toEqual([row._draftId])
  })

  it('addButton never repeats a label, so a save keeps every button', async () => {
    catalogue({ 9: { buttons: { 按钮2: {}, 按钮3: {} } } })
    const d = getExhibitConfigDraft(9, { itemType: 'm3d' })
    await d.ensureLoaded()
    d.removeButton(0)
    d.addButton()
    d.addButton()
    const labels = d.state.buttonsList.map((b) => b.label)
    expect(new Set(labels).size).toBe(labels.length)
    expect(Object.keys(d.getPlainConfig().buttons as object)).toHaveLength(3)
  })

  it('moveMedia at the ends changes nothing; media rows get fresh ids', async () => {
    const d = getExhibitConfigDraft(10, { itemType: 'm3d' })
    await d.ensureLoaded()
    d.addMedia('a.png')
    d.addMedia({ path: 'b.mp4' })
    d.addMedia('')
    const order = () => (d.state.config.im as { path: string }[]).map((m) => m.path)
    d.moveMedia(0, -1)
    d.moveMedia(1, 1)
    expect(order()).toEqual(['a.png', 'b.mp4'])
    d.moveMedia(0, 1)
    expect(order()).toEqual(['b.mp4', 'a.png'])
    expect(d.findMediaIndexByDraftId('media-10-1')).toBe(1)
  })
})

describe('applyJsonPreview', () => {
  it('ignores catalogue keys, recomputes dirty; invalid JSON changes nothing', async () => {
    const d = getExhibitConfigDraft(11, { itemType: 'm3d' })
    await d.ensureLoaded()
    d.applyJsonPreview(JSON.stringify({ id: 99, item_type: 'vd', project_name: 'x', name: 'new' }))
    expect(d.state.itemType).toBe('m3d')
    expect(d.state.config.name).toBe('new')
    expect(d.state.dirty).toBe(true)
    expect(() => d.applyJsonPreview('{nope')).toThrow()
    expect(d.state.config.name).toBe('new')
  })
})

describe('position editor', () => {
  async function loaded(doc: unknown) {
    catalogue({ 12: doc })
    const d = getExhibitConfigDraft(12, { itemType: 'm3d' })
    await d.ensureLoaded()
    return d
  }

  it('confirming a position alone keeps dirty false; with another edit it stays true', async () => {
    const d = await loaded({ plus_tpoints: { P: { screenPos: { x: 0.5, y: 0.5 } } } })
    await d.startPointPositionEdit('P')
    d.updatePointScreenPos('P', 1.5, 0.2)
    await settle()
    expect(await d.confirmPointPositionEdit()).toEqual({ pointKey: 'P', x: 0.95, y: 0.2 })
    await settle()
    expect(d.state.dirty).toBe(false)
    expect(bridge.callsOf('save_tpoint_screen_pos')).toEqual([{ exhibitId: 12, pointKey: 'P', x: 0.95, y: 0.2 }])

    await d.startPointPositionEdit('P')
    d.state.config.name = 'other'
    d.updatePointScreenPos('P', 0.3, 0.3)
    await d.confirmPointPositionEdit()
    await settle()
    expect(d.state.dirty).toBe(true)
  })

  it('a renamed point is saved whole before its edit starts', async () => {
    const d = await loaded({ plus_tpoints: { P: {} } })
    d.state.tpointsList[0].key = 'Q'
    await d.startPointPositionEdit('Q')
    expect(bridge.callsOf('save_exhibit_config')).toHaveLength(1)
    expect(d.state.positionEditor).toMatchObject({ active: true, pointKey: 'Q' })
  })

  it('removing the point under edit restores its position first and ends the edit', async () => {
    const d = await loaded({ plus_tpoints: { P: { screenPos: { x: 0.4, y: 0.4 } } } })
    const row = d.state.tpointsList[0]
    await d.startPointPositionEdit('P')
    d.updatePointScreenPos('P', 0.9, 0.9)
    d.removeTpoint(0)
    expect(row.screenPos).toEqual({ x: 0.4, y: 0.4 })
    expect(d.state.positionEditor.active).toBe(false)
  })

  it('a failed position store leaves the editor active with the clamped position', async () => {
    const d = await loaded({ plus_tpoints: { P: {} } })
    await d.startPointPositionEdit('P')
    d.updatePointScreenPos('P', 0.5, 0.5)
    d.state.tpointsList[0].screenPos = { x: 7, y: 0.5 }
    bridge.fail('save_tpoint_screen_pos', 'no')
    await expect(d.confirmPointPositionEdit()).rejects.toBe('no')
    expect(d.state.positionEditor).toMatchObject({ active: true, saving: false })
    expect(d.state.tpointsList[0].screenPos).toEqual({ x: 0.95, y: 0.5 })
  })

  it('an unknown point fails with its message', async () => {
    const d = await loaded({})
    await expect(d.startPointPositionEdit('none')).rejects.toThrow('未找到对应的标注点')
  })
})
