// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { Object3D } from 'three'
import { nextTick } from 'vue'
import { createFakeBridge, flushPromises, type FakeBridge } from '../../support/fakeBridge'
import { createDisplay, createFakeScene } from '../../support/fakeDisplay'
import { clearPathCaches } from '../../../src/api/paths'
import type { ExhibitItem } from '../../../src/api/types'
import { clearExhibitConfigDrafts, getExhibitConfigDraft, type ExhibitConfigDraft } from '../../../src/shared/exhibit-config'
import { LABEL_CLICK_SUPPRESS_MS, movedPosition, pointerPosition } from '../../../src/display/editor/labelDrag'
import { useEditorMode } from '../../../src/display/editor/useEditorMode'

const feedback = vi.hoisted(() => ({ messages: [] as string[], answer: true }))
vi.mock('../../../src/shared/feedback', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../../src/shared/feedback')>()
  return {
    ...real,
    showSuccess: (text: string) => feedback.messages.push(`success:${text}`),
    showFailure: (prefix: string, error: unknown) => feedback.messages.push(`error:${prefix}${real.errorText(error)}`),
    confirmWarning: async () => feedback.answer,
  }
})

const DATA = '/home/op/.local/share/com.vlmr.pvq'
let bridge: FakeBridge
let stored: Record<string, unknown>
const calls: string[] = []

const record = (over: Partial<ExhibitItem> = {}): ExhibitItem => ({
  id: 7,
  project_name: 'vase',
  display_name: '花瓶',
  item_type: 'm3d',
  model_path: `${DATA}/sitepack/e/7.glb`,
  sort_order: 1,
  is_default: 0,
  is_enabled: 1,
  include_in_loop: 1,
  ...over,
})

beforeEach(() => {
  clearPathCaches()
  clearExhibitConfigDrafts()
  feedback.messages = []
  feedback.answer = true
  calls.length = 0
  stored = {
    title_name: false,
    plus: true,
    hdrmap: 'HDRIs/a.jpg',
    hdr_rotation: 200,
    model: { scale: 1.5 },
    intro: { text: '介绍', audio: '', mode: 'loop' },
    plus_tpoints: { Part001: { name: '把手', screenPos: { x: 0.2, y: 0.3 } } },
    buttons: { 按钮1: { video: 'v.mp4' } },
    im: [
      { path: `${DATA}/sitepack/a.png`, type: 'image' },
      { path: `${DATA}/sitepack/b.png`, type: 'image' },
    ],
  }
  bridge = createFakeBridge({ dataDir: DATA })
  bridge.install()
  bridge.on('get_exhibits', [record()])
  bridge.on('get_environment_maps', [])
  bridge.on('get_exhibit_config', () => ({ ...structuredClone(stored), item_type: 'm3d' }))
  bridge.on('save_exhibit_config', ({ config }: Record<string, unknown>) => void (stored = structuredClone(config) as Record<string, unknown>))
  bridge.on('save_tpoint_screen_pos', null)
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  bridge.uninstall()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const BOX = { left: 0, top: 0, width: 1000, height: 800 }

/** Editor mode on the fake scene, the locked exhibit shown; the model has a node "Part001". */
async function editorOn(query: Record<string, string> = {}) {
  const scene = createFakeScene()
  const loadModel = scene.loadModel
  scene.loadModel = vi.fn(async (path: string) => {
    const model = await loadModel(path)
    const node = new Object3D()
    node.name = 'Part001'
    model.add(node)
    calls.push('loadModel')
    return model
  }) as typeof scene.loadModel
  const extra = {
    applyRenderQuality: vi.fn(() => calls.push('applyRenderQuality')),
    setEnvironmentRotation: vi.fn((r: number) => calls.push(`setEnvironmentRotation ${r}`)),
  }
  Object.assign(scene, extra)
  scene.setEnvironmentSources.mockImplementation(async () => {
    calls.push('setEnvironmentSources')
    return null
  })
  const d = createDisplay({ editor: '1', lockExhibitId: '7', returnTo: '/exhibit-config/7/vase?returnTo=%2Fadmin', ...query }, scene)
  const container = { getBoundingClientRect: () => BOX } as unknown as Element
  const replace = vi.fn()
  let time = 1000
  const editor = useEditorMode(d.ctx, { replace, container: () => container, now: () => time })
  d.ctx.hooks = editor.hooks
  const draft = getExhibitConfigDraft(7)
  d.ctx.draft = draft
  await draft.ensureLoaded()
  editor.hooks.draftLoaded(draft)
  await d.nav.getSitepackList()
  await d.nav.showExhibit({ item: d.state.sideMenuItems[0] })
  await flushPromises()
  return { ...d, extra, editor, draft, replace, advance: (ms: number) => (time += ms) }
}

const cfg = (draft: ExhibitConfigDraft) => draft.state.config as Record<string, any>

const pointer = (button: number, x: number, y: number) =>
  Object.assign(new Event('pointerdown', { cancelable: true, bubbles: true }), { button, clientX: x, clientY: y }) as unknown as PointerEvent
const move = (x: number, y: number) => window.dispatchEvent(Object.assign(new Event('pointermove'), { clientX: x, clientY: y }))
const release = () => window.dispatchEvent(new Event('pointerup'))

describe('after the model loads', () => {
  it('applies the draft in order: title and intro, quality and rotation, scale, points, buttons, gallery', async () => {
    const d = await editorOn()
    expect(calls.slice(calls.indexOf('loadModel'))).toEqual(['loadModel', 'applyRenderQuality', 'setEnvironmentRotation 180'])
    expect(d.state.title.visible).toBe(false)
    expect(d.state.intro.config).toMatchObject({ text: '介绍', mode: 'loop' })
    const model = d.scene.currentModel.value!
    expect(model.scale.x).toBeCloseTo(3)
    expect(d.state.annotatedPoints.map((p) => p.id)).toEqual(['Part001'])
    expect(d.state.annotatedPoints[0].screenPos).toBe(d.draft.state.tpointsList[0].screenPos)
    expect(d.state.plusButtons.map((b) => [b.label, b.position])).toEqual([['按钮1', { left: '20px', top: '30%' }]])
    expect(d.state.gallery.items).toHaveLength(2)
  })

  it('editPoint starts position editing and collapses the panel', async () => {
    const d = await editorOn({ editPoint: 'Part001' })
    expect(d.draft.state.positionEditor).toMatchObject({ active: true, pointKey: 'Part001' })
    expect(d.editor.ui.collapsed).toBe(true)
    expect(d.editor.hooks.positionEditedPoint()).toBe('Part001')
  })
})

describe('draft watchers', () => {
  it.each([
    ['title', (c: any) => (c.title_name = true), (d: any) => expect(d.state.title.visible).toBe(true)],
    ['intro', (c: any) => (c.intro.text = '新介绍'), (d: any) => expect(d.state.intro.config.text).toBe('新介绍')],
    [
      'hdrmap',
      (c: any) => (c.hdrmap = 'HDRIs/b.jpg'),
      (d: any) =>
        expect(d.scene.setEnvironmentSources).toHaveBeenLastCalledWith(
          expect.objectContaining({ exhibitHdrPath: 'HDRIs/b.jpg', exhibitHdrRotation: 180 }),
        ),
    ],
    [
      'rotation',
      (c: any) => (c.hdr_rotation = -30.6),
      (d: any) =>
        expect(d.scene.setEnvironmentSources).toHaveBeenLastCalledWith(
          expect.objectContaining({ exhibitHdrPath: 'HDRIs/a.jpg', exhibitHdrRotation: -31 }),
        ),
    ],
    [
      'quality',
      (c: any) => (c.render_quality.exposure = 1.2),
      (d: any) => expect(d.extra.applyRenderQuality).toHaveBeenLastCalledWith(expect.objectContaining({ exposure: 1.2 })),
    ],
    ['scale', (c: any) => (c.model.scale = 2), (d: any) => expect(d.scene.currentModel.value.scale.x).toBeCloseTo(4)],
    ['gallery', (c: any) => c.im.pop(), (d: any) => expect(d.state.gallery.items).toHaveLength(1)],
    [
      'button position',
      (c: any) => (c.buttonsPosition.left = '40%'),
      (d: any) => expect(d.state.plusButtons[0].position).toEqual({ left: '40%', top: '30%' }),
    ],
  ])('%s reaches the page', async (_name, change, check) => {
    const d = await editorOn()
    change(cfg(d.draft))
    await nextTick()
    await flushPromises()
    check(d)
  })

  it('point and button rows rebuild the points and buttons', async () => {
    const d = await editorOn()
    d.draft.state.tpointsList[0].name = '新名'
    d.draft.state.buttonsList[0].label = '播放'
    await nextTick()
    expect(d.state.annotatedPoints[0].label).toBe('新名')
    expect(d.state.plusButtons[0].label).toBe('播放')
  })

  it('a video draft does not touch the scene lighting', async () => {
    const d = await editorOn()
    d.draft.state.itemType = 'vd'
    const before = d.scene.setEnvironmentSources.mock.calls.length
    cfg(d.draft).hdrmap = 'HDRIs/c.jpg'
    cfg(d.draft).render_quality.exposure = 1.1
    await nextTick()
    await flushPromises()
    expect(d.scene.setEnvironmentSources.mock.calls.length).toBe(before)
    expect(d.extra.applyRenderQuality).toHaveBeenCalledTimes(1)
  })

  it('plus off cancels positioning and clears labels and buttons', async () => {
    const d = await editorOn({ editPoint: 'Part001' })
    d.draft.updatePointScreenPos('Part001', 0.7, 0.7)
    await nextTick()
    cfg(d.draft).plus = false
    await nextTick()
    expect(d.state.annotatedPoints).toEqual([])
    expect(d.state.plusButtons).toEqual([])
    expect(d.draft.state.positionEditor.active).toBe(false)
    expect(d.draft.getTpoint('Part001')!.screenPos).toEqual({ x: 0.2, y: 0.3 })
    cfg(d.draft).plus = true
    await nextTick()
    expect(d.state.annotatedPoints).toHaveLength(1)
    expect(d.state.plusButtons).toHaveLength(1)
  })
})

describe('label drags', () => {
  it('the edited label dragged past the corner stores 0.05 / 0.95, then clicks wait 180 ms', async () => {
    const d = await editorOn({ editPoint: 'Part001' })
    const down = pointer(0, 200, 240)
    d.editor.hooks.labelPointerDown('Part001', down)
    expect(down.defaultPrevented).toBe(true)
    expect(d.editor.hooks.labelClass('Part001')).toContain('is-dragging')
    move(-5000, 5000)
    expect(d.draft.getTpoint('Part001')!.screenPos).toEqual({ x: 0.05, y: 0.95 })
    release()
    expect(d.editor.hooks.labelDragSuppressedUntil()).toBe(1000 + LABEL_CLICK_SUPPRESS_MS)
    expect(d.editor.hooks.labelClass('Part001')).not.toContain('is-dragging')
    const focus = d.ctx.parts.plus!
    d.advance(100)
    focus.enterFocus(d.state.annotatedPoints[0])
    expect(d.state.focus.active).toBe(false)
  })

  it('a press without movement suppresses nothing; other labels are not dragged by the primary button', async () => {
    const d = await editorOn({ editPoint: 'Part001' })
    d.editor.hooks.labelPointerDown('Part001', pointer(0, 10, 10))
    release()
    expect(d.editor.hooks.labelDragSuppressedUntil()).toBe(0)
    const other = pointer(0, 10, 10)
    d.editor.hooks.labelPointerDown('Part999', other)
    expect(other.defaultPrevented).toBe(false)
  })

  it('the right button moves any label to the pointer and logs its position', async () => {
    const d = await editorOn()
    const log = vi.mocked(console.log)
    d.editor.hooks.labelPointerDown('Part001', pointer(2, 0, 0))
    move(250, 600)
    release()
    expect(d.draft.getTpoint('Part001')!.screenPos).toEqual({ x: 0.25, y: 0.75 })
    expect(log).toHaveBeenCalledWith('[Edit] 把手 screenPos:', { x: '0.2500', y: '0.7500' })
  })

  it('the drag arithmetic', () => {
    expect(movedPosition({ x: 0.5, y: 0.5 }, { dx: 100, dy: -80 }, BOX)).toEqual({ x: 0.6, y: 0.4 })
    expect(pointerPosition({ x: 5, y: 5 }, null)).toEqual({ x: 0.5, y: 0.5 })
    expect(pointerPosition({ x: 2000, y: -1 }, BOX)).toEqual({ x: 0.95, y: 0.05 })
  })
})

describe('panel actions', () => {
  it('confirm clamps and stores the position through save_tpoint_screen_pos', async () => {
    const d = await editorOn({ editPoint: 'Part001' })
    d.editor.hooks.labelPointerDown('Part001', pointer(0, 200, 240))
    move(300, 320)
    release()
    await d.editor.confirmPositionEdit()
    expect(bridge.callsOf('save_tpoint_screen_pos')).toEqual([{ exhibitId: 7, pointKey: 'Part001', x: 0.3, y: 0.4 }])
    expect(feedback.messages).toEqual(['success:标注点位置已保存'])
    expect(d.draft.state.positionEditor.active).toBe(false)
  })

  it('refresh reloads the model even when cached; a missing lock is reported', async () => {
    const d = await editorOn()
    await d.editor.refreshPreview()
    expect(d.scene.loadModel).toHaveBeenLastCalledWith(expect.any(String), expect.objectContaining({ forceReload: true }))
    expect(feedback.messages).toEqual(['success:预览与模型已刷新'])
    d.state.exhibits = []
    await d.editor.refreshPreview()
    expect(d.toasts).toContainEqual({ type: 'error', text: '未找到当前锁定展品' })
  })

  it('save reports; leaving goes to the return route, never back into the editor', async () => {
    const d = await editorOn()
    d.editor.setSeeThrough(true)
    await d.editor.save()
    expect(d.editor.ui.seeThrough).toBe(false)
    expect(feedback.messages).toEqual(['success:配置保存成功'])
    d.editor.leave()
    expect(d.replace).toHaveBeenLastCalledWith('/exhibit-config/7/vase?returnTo=%2Fadmin')
    d.ctx.query.returnTo = '/main?editor=1&lockExhibitId=7'
    d.editor.leave()
    expect(d.replace).toHaveBeenLastCalledWith('/exhibit-config/7')
  })

  it('previews a gallery item at its index; an unknown one warns', async () => {
    const d = await editorOn()
    const second = cfg(d.draft).im[1]._draftId
    await d.editor.previewMedia(second)
    expect(d.state.gallery).toMatchObject({ show: true, index: 1 })
    await d.editor.previewMedia('nope')
    expect(d.toasts).toContainEqual({ type: 'warning', text: '未找到要预览的多媒体项' })
  })

  it('Ctrl+H toggles the panel', async () => {
    const d = await editorOn()
    d.editor.hooks.togglePanel()
    expect(d.editor.ui.collapsed).toBe(true)
    d.editor.hooks.togglePanel()
    expect(d.editor.ui.collapsed).toBe(false)
  })
})
