// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createFakeBridge, flushPromises, type FakeBridge } from '../support/fakeBridge'
import { PerspectiveCamera, type Object3D } from 'three'
import { shallowRef } from 'vue'
import { createDisplay, createFakeScene, fakeModel, type FakeModel } from '../support/fakeDisplay'
import { clearPathCaches } from '../../src/api/paths'
import type { ExhibitItem } from '../../src/api/types'
import { useOrbitCameraControl } from '../../src/scene/useOrbitCameraControl'
import { applyConfigScale, DEMO_NEEDS_GPU, GAUSSIAN_NOTICE } from '../../src/display/useExhibitNavigation'

let bridge: FakeBridge
const DATA = '/home/op/.local/share/com.vlmr.pvq'

function record(id: number, over: Partial<ExhibitItem> = {}): ExhibitItem {
  return {
    id,
    project_name: `p${id}`,
    display_name: `展品${id}`,
    item_type: 'm3d',
    model_path: `${DATA}/sitepack/e/${id}.glb`,
    sort_order: id,
    is_default: 0,
    is_enabled: 1,
    include_in_loop: 1,
    ...over,
  }
}

const url = (id: number) => `asset://localhost/${encodeURIComponent(`${DATA}/sitepack/e/${id}.glb`)}`

beforeEach(() => {
  clearPathCaches()
  bridge = createFakeBridge({ dataDir: DATA })
  bridge.install()
  bridge.on('get_exhibit_config', {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  bridge.uninstall()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function displayWith(records: ExhibitItem[], scene = createFakeScene()) {
  bridge.on('get_exhibits', records)
  const d = createDisplay({}, scene)
  await d.nav.getSitepackList()
  return d
}

describe('exhibit list', () => {
  it('keeps only enabled exhibits, with asset URLs for previews and models', async () => {
    const d = await displayWith([record(1), record(2, { is_enabled: 0 }), record(3, { model_path: null })])
    expect(d.state.exhibits.map((e) => e.id)).toEqual([1, 3])
    expect(d.state.exhibits[0].model).toBe(url(1))
    expect(d.state.exhibits[1].model).toBe('')
    expect(d.state.sideMenuItems[0]).toEqual({ label: 'p1', value: 'p1', img: '' })
  })
})

describe('showExhibit', () => {
  it('two rapid choices end with the second; nothing of the first remains', async () => {
    const d = await displayWith([record(1), record(2)])
    const first = bridge.hold('get_exhibit_config')
    const a = d.nav.showExhibit({ item: d.state.sideMenuItems[0], index: 0 })
    await flushPromises()
    bridge.on('get_exhibit_config', { title_name: true, plus: true, plus_tpoints: { box: {} }, im: ['b.png'] })
    const b = d.nav.showExhibit({ item: d.state.sideMenuItems[1], index: 1 })
    await b
    first.resolve({ title_name: false, hdrmap: 'HDRIs/a.jpg', im: ['a.png', 'x.png'] })
    await a
    expect(d.state.currentIndex).toBe(1)
    expect(d.scene.loadModel).toHaveBeenCalledTimes(1)
    expect(d.scene.loadModel.mock.calls[0][0]).toBe(url(2))
    expect(d.state.title).toEqual({ text: '展品2', visible: true })
    expect(d.state.gallery.items.map((i) => i.path)).toEqual(['b.png'])
    expect(d.state.annotatedPoints.map((p) => p.id)).toEqual(['box'])
  })

  it('applies the configuration scale relative to the recorded base scale', async () => {
    const d = await displayWith([record(1)])
    bridge.on('get_exhibit_config', { model: { scale: 7 } })
    await d.nav.showExhibit({ item: d.state.sideMenuItems[0] })
    const model = d.scene.currentModel.value as FakeModel
    expect([model.scale.x, model.userData.appliedConfigScale]).toEqual([10, 5])
    expect(model.userData.zoomBaseScale).toEqual({ x: 10, y: 10, z: 10 })
  })

  it('a failed configuration shows the exhibit with the defaults', async () => {
    const d = await displayWith([record(1)])
    bridge.fail('get_exhibit_config', 'locked')
    await d.nav.showExhibit({ item: d.state.sideMenuItems[0] })
    expect(d.state.currentIndex).toBe(0)
    expect(d.state.hdrMap).toBe('HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg')
    expect(console.error).toHaveBeenCalledWith('[gpu_mode] 获取展品配置失败:', 'locked')
  })

  it.each([
    ['demo_test', 'webgl', DEMO_NEEDS_GPU, -1],
    ['gaussian_test', 'webgl', GAUSSIAN_NOTICE, 0],
    ['', 'webgl', '未识别的展品类型: 空类型', 0],
    ['panorama', 'webgl', '未识别的展品类型: panorama', 0],
  ])('type %j on %s: warning %j, current index %i', async (type, mode, text, index) => {
    const d = await displayWith([record(1, { item_type: type })], createFakeScene({ activeMode: mode }))
    await d.nav.showExhibit({ item: d.state.sideMenuItems[0] })
    expect(d.toasts).toEqual([{ type: 'warning', text }])
    expect(d.state.currentIndex).toBe(index)
    expect(d.scene.loadModel).not.toHaveBeenCalled()
  })

  it('a splat exhibit shows its notice as the introduction and hides the model', async () => {
    const d = await displayWith([record(1), record(2, { item_type: 'gaussian_test' })])
    await d.nav.showExhibit({ item: d.state.sideMenuItems[0] })
    await d.nav.showExhibit({ item: d.state.sideMenuItems[1] })
    expect(d.state.intro.text).toBe(GAUSSIAN_NOTICE)
    expect((d.scene.currentModel.value as FakeModel).visible).toBe(false)
  })

  it('preloads the next two and the previous model, stopping when a newer round starts', async () => {
    const d = await displayWith([record(1), record(2), record(3), record(4), record(5, { item_type: 'vd' })])
    await d.nav.showExhibit({ item: d.state.sideMenuItems[2], index: 2 })
    await flushPromises()
    expect(d.scene.preloadModel.mock.calls.map((c) => c[0])).toEqual([url(4), url(2)])
    d.scene.preloadModel.mockClear()
    d.scene.preloadModel.mockImplementationOnce(async () => {
      d.ctx.tokens.preload++
      return null
    })
    await d.nav.showExhibit({ item: d.state.sideMenuItems[0], index: 0 })
    await flushPromises()
    expect(d.scene.preloadModel).toHaveBeenCalledTimes(1)
  })

  it('next from the catalogue shows position 1, previous position 2', async () => {
    const d = await displayWith([record(1), record(2), record(3)])
    await d.nav.stepExhibit(1)
    expect(d.state.currentIndex).toBe(1)
    d.catalogue.openCatalog()
    await d.nav.stepExhibit(-1)
    expect(d.state.currentIndex).toBe(2)
  })

  it('opening the catalogue while a model loads discards the load', async () => {
    const scene = createFakeScene({ instant: false })
    const d = await displayWith([record(1)], scene)
    const switching = d.nav.showExhibit({ item: d.state.sideMenuItems[0] })
    await flushPromises()
    d.catalogue.openCatalog()
    scene.pending[0].resolve()
    await switching
    expect(d.state.displayMode).toBe('catalog')
    expect(d.state.currentIndex).toBe(-1)
    expect(d.scene.preloadModel).not.toHaveBeenCalled()
  })
})

describe('auto loop', () => {
  it('with fewer than two loop exhibits it stays off; the notice only when not silent', async () => {
    const d = await displayWith([record(1), record(2, { include_in_loop: 0 })])
    d.loop.start({ silent: true })
    expect(d.toasts).toEqual([])
    d.loop.start()
    expect(d.toasts).toEqual([{ type: 'info', text: '至少需要两个参与循环播放的展品才能循环播放' }])
    expect(d.state.autoLoopActive).toBe(false)
  })

  it('steps every loopTime from the catalogue to the default, then on and round', async () => {
    vi.useFakeTimers()
    const d = await displayWith([record(1), record(2, { include_in_loop: 0 }), record(3, { is_default: 1 }), record(4)])
    d.loop.start()
    await vi.advanceTimersByTimeAsync(8499)
    expect(d.state.currentIndex).toBe(-1)
    await vi.advanceTimersByTimeAsync(1)
    expect(d.state.currentIndex).toBe(2)
    await vi.advanceTimersByTimeAsync(8500)
    expect(d.state.currentIndex).toBe(3)
    await vi.advanceTimersByTimeAsync(8500)
    expect(d.state.currentIndex).toBe(0)
  })

  it('a model that fails to load in an automated step logs and moves on', async () => {
    vi.useFakeTimers()
    const scene = createFakeScene()
    scene.failing.add(url(2))
    const d = await displayWith([record(1), record(2), record(3)], scene)
    d.state.loop.loopTime = 1
    d.loop.start()
    const seen: number[] = []
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(1000)
      seen.push(d.state.currentIndex)
    }
    expect(seen).toEqual([0, 1, 2, 0])
    expect(console.error).toHaveBeenCalledWith('[gpu_mode] 自动循环切换展品失败:', expect.any(Error))
  })

  it('a user choice interrupts the loop; its failure reaches the caller', async () => {
    const scene = createFakeScene()
    scene.failing.add(url(2))
    const d = await displayWith([record(1), record(2)], scene)
    d.loop.start()
    await expect(d.nav.showExhibit({ item: d.state.sideMenuItems[1] })).rejects.toThrow('bad model')
    expect(d.state.autoLoopActive).toBe(false)
  })

  it('a clip ready before the step is armed still gets its full pass', async () => {
    vi.useFakeTimers()
    const d = await displayWith([record(1), record(2)])
    d.state.autoLoopActive = true
    d.state.displayMode = 'detail'
    d.state.currentIndex = 0
    d.state.currentType = 'vd'
    d.state.videoConfig.mode = 'loop'
    d.state.loop.loopTime = 1
    d.loop.extendForClip(2.5)
    d.loop.armNext()
    await vi.advanceTimersByTimeAsync(2499)
    expect(d.state.currentIndex).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(d.state.currentIndex).toBe(1)
  })

  it.each([
    ['loop', 3, 3000],
    ['sequence', 0.5, 1000],
    ['click', 3, 1000],
  ])('a video exhibit in %s mode with a %f s clip moves on after %i ms', async (mode, clip, after) => {
    vi.useFakeTimers()
    const d = await displayWith([record(1, { item_type: 'vd', video_path: '/v.mp4' }), record(2)])
    bridge.on('get_exhibit_config', { video: { mode } })
    d.state.loop.loopTime = 1
    d.loop.start()
    await vi.advanceTimersByTimeAsync(1000)
    expect(d.state.currentType).toBe('vd')
    d.loop.extendForClip(clip)
    await vi.advanceTimersByTimeAsync(after - 1)
    expect(d.state.currentIndex).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(d.state.currentIndex).toBe(1)
  })
})

describe('configuration scale over a running zoom tween', () => {
  // The real orbit camera on a detached canvas: a wheel step starts its scale tween on the shown
  // model, then a switch applies the configuration scale and a second of frames runs.
  it.each([
    ['stops the tween, so the configuration scale stays', true, 4],
    ['without stopping it the tween overwrites the scale', false, 2.2],
  ])('%s', (_name, stopFirst, expected) => {
    let now = 1000
    vi.spyOn(performance, 'now').mockImplementation(() => now)
    const model = fakeModel('m.glb')
    const orbit = useOrbitCameraControl(new PerspectiveCamera(), { domElement: document.createElement('canvas') } as never, {
      enableAutoRotate: false,
    })
    orbit.init()
    const { handlers } = orbit.initZoomControl(shallowRef<Object3D | null>(model))
    handlers.onWheel({ deltaY: -100, preventDefault() {} } as unknown as Event)
    now += 100
    orbit.update(0.1)
    expect(model.scale.x).toBeGreaterThan(2)
    applyConfigScale(model, 2, stopFirst ? orbit : null)
    for (let i = 0; i < 10; i++) {
      now += 100
      orbit.update(0.1)
    }
    expect(model.scale.x).toBeCloseTo(expected)
    orbit.dispose()
  })

  it('a switch stops the scene tween before it sets the scale', async () => {
    const scene = createFakeScene()
    const seen: number[] = []
    const stop = vi.fn(() => void seen.push(scene.currentModel.value!.scale.x))
    const d = await displayWith([record(1)], Object.assign(scene, { stopScaleTween: stop }))
    bridge.on('get_exhibit_config', { model: { scale: 3 } })
    await d.nav.showExhibit({ item: d.state.sideMenuItems[0] })
    expect(seen).toEqual([2])
    expect(scene.currentModel.value!.scale.x).toBe(6)
  })
})
