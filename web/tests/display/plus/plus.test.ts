// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { Group, Object3D, Vector3 } from 'three'
import { createFakeBridge, type FakeBridge } from '../../support/fakeBridge'
import { createDisplay } from '../../support/fakeDisplay'
import { clearPathCaches } from '../../../src/api/paths'
import {
  buildPlusButtons,
  buildPoint,
  labelFontSize,
  placePoint,
  pointEntries,
  sideHysteresis,
  type AnnotatedPoint,
} from '../../../src/display/plus/points'

const DATA = '/home/op/.local/share/com.vlmr.pvq'
const VIEW = { width: 1000, height: 800 }
let bridge: FakeBridge

beforeEach(() => {
  clearPathCaches()
  bridge = createFakeBridge({ dataDir: DATA })
  bridge.install()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  bridge.uninstall()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const point = (value: Record<string, unknown> = {}, anchor: Object3D | null = new Object3D()) => buildPoint('p', value, anchor, VIEW, false)

describe('annotated points', () => {
  it.each([
    [{ info: '第一行/n第二行', name: 'n' }, '第一行\n第二行'],
    [{ info: '', name: '名称' }, '名称'],
    [{}, ''],
  ])('label of %o', (value, label) => {
    expect(point(value).label).toBe(label)
  })

  it.each([
    [100, 48],
    ['abc', 13],
    [undefined, 13],
    [2, 6],
    [20.4, 20],
  ])('font size %s draws at %s px', (value, px) => {
    expect(labelFontSize(value)).toBe(px)
  })

  it('an unanchored point starts 120 px right and 30 px above its clamped screen position', () => {
    const p = point({ screenPos: { x: 1.2, y: -3 } }, null)
    expect(p.screenPos).toEqual({ x: 0.95, y: 0.05 })
    expect(p.lineStart).toEqual({ x: 950, y: 40 })
    expect(p.lineEnd).toEqual({ x: 1070, y: 10 })
  })

  it('editor mode writes the clamped position back into the draft object', () => {
    const value = { screenPos: { x: 1.2, y: -3 } }
    const p = buildPoint('k', value, null, VIEW, true)
    expect(p.source).toBe(value)
    expect(value.screenPos).toEqual({ x: 0.95, y: 0.05 })
    expect(p.screenPos).toBe(value.screenPos)
  })

  it('reads object entries and keyed array elements', () => {
    expect(pointEntries({ a: { name: 'x' }, b: 3 }).map((e) => e[0])).toEqual(['a'])
    expect(pointEntries([{ key: 'k1' }, { name: 'no key' }, 'x']).map((e) => e[0])).toEqual(['k1'])
    expect(pointEntries('nothing')).toEqual([])
  })
})

describe('placing a point', () => {
  const h = sideHysteresis(VIEW.width)
  const place = (p: AnnotatedPoint, x: number, y = 0, z = 0.5) => placePoint(p, { x, y, z }, VIEW.width, VIEW.height, h)

  it('hysteresis is 3 % of the width within 24..72 px', () => {
    expect([sideHysteresis(500), sideHysteresis(1000), sideHysteresis(4000)]).toEqual([24, 30, 72])
  })

  it('snaps on the first frame, then eases by 0.18; behind the camera it hides and snaps again', () => {
    const p = point({ screenPos: { x: 0.5, y: 0.5 } })
    expect(place(p, 0)).toBe('shown')
    expect(p.lineStart).toEqual({ x: 500, y: 400 })
    expect(p.lineEnd).toEqual({ x: 500, y: 400 })
    place(p, 1)
    expect(p.lineStart.x).toBeCloseTo(500 + 0.18 * 500)
    expect(place(p, 0, 0, 1.2)).toBe('hidden')
    expect([p.visible, p.projectedReady]).toEqual([false, false])
    place(p, -1)
    expect(p.lineStart.x).toBe(0)
  })

  it('a non-finite projection hides the point for the frame', () => {
    const p = point()
    expect(place(p, Number.NaN)).toBe('invalid')
    expect(p.visible).toBe(false)
  })

  it('changes sides only past the hysteresis, then slides by 0.11 per frame', () => {
    const p = point({ screenPos: { x: 0.5, y: 0.5 } })
    // Anchor left of the end: the label hangs to the right of it.
    place(p, -0.5)
    expect([p.attachRight, p.sideProgress]).toEqual([false, 0])
    // Walk the anchor just past the end point: within the hysteresis nothing changes.
    for (let i = 0; i < 60; i++) place(p, 0.04)
    expect(p.lineStart.x).toBeGreaterThan(500 + 5)
    expect(p.attachRight).toBe(false)
    place(p, 0.5)
    for (let i = 0; i < 30 && !p.attachRight; i++) place(p, 0.5)
    expect(p.attachRight).toBe(true)
    const before = p.sideProgress
    place(p, 0.5)
    expect(p.sideProgress).toBeCloseTo(before + (1 - before) * 0.11)
  })
})

describe('plus buttons', () => {
  it('come with their defaults and the column position', () => {
    const [b] = buildPlusButtons({ 演示: { video: 'v.mp4', videoPos: { y: 12 } } }, undefined)
    expect(b).toMatchObject({ label: '演示', mode: 'once', videoPos: { y: '12px' }, position: { left: '20px', top: '30%' } })
  })

  it('a button without a video closes an open overlay; a looping one opens looping', async () => {
    const d = createDisplay()
    d.state.plusVideo.visible = true
    await d.plus.showButtonVideo(buildPlusButtons({ a: {} }, null)[0])
    expect(d.state.plusVideo.visible).toBe(false)
    await d.plus.showButtonVideo(buildPlusButtons({ a: { video: `${DATA}/sitepack/v.mp4`, mode: 'loop', videoPos: { y: '-10%' } } }, null)[0])
    expect(d.state.plusVideo).toMatchObject({ visible: true, loop: true, offset: 'translateY(-10%)' })
    expect(d.state.plusVideo.src).toContain('v.mp4')
  })
})

function modelWithPart(at: Vector3) {
  const model = new Group()
  const first = new Object3D()
  first.name = 'lid'
  const last = new Object3D()
  last.name = 'lid'
  last.position.copy(at)
  model.add(first, last)
  return model
}

describe('plus mode on the page', () => {
  it('projects anchored points every frame and only while they exist', () => {
    const d = createDisplay()
    d.plus.buildAnnotatedPoints({ lid: { info: '盖子', screenPos: { x: 0.8, y: 0.2 } }, none: { info: '无' } }, modelWithPart(new Vector3(0, 0, 0)))
    expect(d.scene.frameCallbacks.size).toBe(1)
    const [lid, none] = d.state.annotatedPoints
    expect(lid.projectedReady).toBe(true)
    // Without a canvas the window's size stands in for the viewport.
    expect(lid.lineStart.x).toBeCloseTo(window.innerWidth / 2, 0)
    expect(none.anchor).toBeNull()
    d.plus.clearAnnotatedPoints()
    expect(d.scene.frameCallbacks.size).toBe(0)
    d.plus.buildAnnotatedPoints({ none: {} }, modelWithPart(new Vector3()))
    expect(d.scene.frameCallbacks.size).toBe(0)
  })

  it('logs a non-finite projection with the point', () => {
    const d = createDisplay()
    const warn = vi.mocked(console.warn)
    d.plus.buildAnnotatedPoints({ lid: {} }, modelWithPart(new Vector3(Number.NaN, 0, 0)))
    expect(warn).toHaveBeenCalledWith('[gpu_mode] 标注点投影结果无效，已跳过该帧:', expect.objectContaining({ id: 'lid' }))
  })

  it('focus flies to a quarter of the distance with focusScale 4 and comes back', () => {
    const d = createDisplay()
    const model = modelWithPart(new Vector3(1, 0, 0))
    d.scene.currentModel.value = model as never
    d.plus.buildAnnotatedPoints({ lid: { name: '盖', focusScale: 4, text: '一/n二', audio: 'a.mp3', audioMode: 'loop' } }, model)
    d.plus.enterFocus(d.state.annotatedPoints[0])
    expect(d.state.focus).toMatchObject({ active: true, name: '盖', audio: 'a.mp3', loop: true, text: '一/n二' })
    expect(d.scene.setAutoRotateActive).toHaveBeenCalledWith(false)
    expect(d.scene.controls.enableZoom).toBe(false)
    d.plus.updateTweens(performance.now() + 1000)
    const part = new Vector3(1, 0, 0)
    expect(d.scene.controls.target.distanceTo(part)).toBeCloseTo(0)
    expect(d.scene.camera.position.distanceTo(part)).toBeCloseTo(10 / 4)
    d.plus.exitFocus()
    d.plus.updateTweens(performance.now() + 2000)
    expect(d.scene.camera.position.toArray()).toEqual([0, 0, 10])
    expect(d.scene.controls.target.toArray()).toEqual([0, 0, 0])
    expect(d.scene.controls.enableZoom).toBe(true)
    expect(d.scene.plus.autoRotate).toBe(true)
    expect(d.state.focus.active).toBe(false)
  })

  it('focus is refused while a label drag is suppressed or the point is being edited', () => {
    const d = createDisplay()
    d.plus.buildAnnotatedPoints({ lid: {} }, modelWithPart(new Vector3()))
    d.ctx.hooks.labelDragSuppressedUntil = () => Date.now() + 1000
    d.plus.enterFocus(d.state.annotatedPoints[0])
    expect(d.state.focus.active).toBe(false)
    d.ctx.hooks.labelDragSuppressedUntil = () => 0
    d.ctx.hooks.positionEditedPoint = () => 'lid'
    d.plus.enterFocus(d.state.annotatedPoints[0])
    expect(d.state.focus.active).toBe(false)
  })

  it('three clicks within 300 ms while the clip runs toggle once', () => {
    let t = 1000
    const d = createDisplay()
    vi.spyOn(Date, 'now').mockImplementation(() => t)
    d.plus.onCanvasClick()
    t += 100
    d.plus.onCanvasClick()
    d.scene.plus.animating = true
    t += 100
    d.plus.onCanvasClick()
    expect(d.scene.playDisassemble).toHaveBeenCalledTimes(1)
    d.scene.plus.animating = false
    t += 1000
    d.plus.onCanvasClick()
    t += 100
    d.plus.onCanvasClick()
    expect(d.scene.playAssemble).toHaveBeenCalledTimes(1)
  })

  it('labels hide 5 s after a touch, not in focus mode', () => {
    vi.useFakeTimers()
    const d = createDisplay()
    vi.advanceTimersByTime(60000)
    expect(d.state.labelsShown).toBe(true)
    d.plus.touchScene()
    vi.advanceTimersByTime(4999)
    expect(d.state.labelsShown).toBe(true)
    vi.advanceTimersByTime(1)
    expect(d.state.labelsShown).toBe(false)
    d.plus.touchScene()
    d.state.focus.active = true
    vi.advanceTimersByTime(5000)
    expect(d.state.labelsShown).toBe(true)
  })
})
