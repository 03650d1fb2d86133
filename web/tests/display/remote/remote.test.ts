// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { Group, Object3D } from 'three'
import { createFakeBridge, flushPromises, type FakeBridge } from '../../support/fakeBridge'
import { createDisplay } from '../../support/fakeDisplay'
import { clearPathCaches } from '../../../src/api/paths'
import type { ExhibitItem } from '../../../src/api/types'
import { buildPlusButtons } from '../../../src/display/plus/points'
import { findExhibit } from '../../../src/display/remote/commands'
import { buildRemoteDisplayState } from '../../../src/display/remote/displayState'
import { createPublisher } from '../../../src/display/remote/publisher'

const DATA = '/home/op/.local/share/com.vlmr.pvq'
let bridge: FakeBridge

function record(id: number, over: Partial<ExhibitItem> = {}): ExhibitItem {
  return {
    id,
    project_name: `p${id}`,
    item_type: 'm3d',
    model_path: `${DATA}/sitepack/e/${id}.glb`,
    sort_order: id,
    is_default: 0,
    is_enabled: 1,
    include_in_loop: 1,
    ...over,
  }
}

beforeEach(() => {
  clearPathCaches()
  bridge = createFakeBridge({ dataDir: DATA })
  bridge.install()
  bridge.on('get_exhibit_config', {})
  // Pages of other tests publish too: their calls succeed.
  bridge.on('publish_remote_display_state', null)
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  bridge.uninstall()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function displayWith(records: ExhibitItem[], query: Record<string, string> = {}) {
  bridge.on('get_exhibits', records)
  const d = createDisplay(query)
  await d.nav.getSitepackList()
  return d
}

describe('display state for the phones', () => {
  it('has its keys in order, stored previews only and numbered unnamed buttons', async () => {
    const d = await displayWith([
      record(1, { display_name: '甲', preview_path: `${DATA}/sitepack/e/1.png` }),
      record(2, { preview_path: '/tmp/outside.png', item_type: 'vd' }),
    ])
    await d.nav.showExhibit({ item: d.state.sideMenuItems[0], index: 0 })
    d.state.plusButtons = buildPlusButtons({ '': {}, 演示: { video: 'v.mp4' } }, null)
    const s = buildRemoteDisplayState(d.state, '/main')
    expect(Object.keys(s)).toEqual([
      'routePath',
      'routeControllable',
      'displayMode',
      'currentExhibit',
      'exhibits',
      'tpoints',
      'plusButtons',
      'focusMode',
      'gallery',
      'autoLoop',
      'backgroundMusic',
      'contact',
      'intro',
      'touchpadEnabled',
    ])
    expect(s.currentExhibit).toEqual({ id: 1, index: 0, projectName: 'p1', displayName: '甲', type: 'm3d' })
    expect((s.exhibits as { preview: string }[]).map((e) => e.preview)).toEqual(['/sitepack/e/1.png', ''])
    expect(s.plusButtons).toEqual([
      { index: 0, label: '按钮 1' },
      { index: 1, label: '演示' },
    ])
    expect([s.routeControllable, s.displayMode, s.touchpadEnabled]).toEqual([true, 'detail', true])
  })

  it.each([
    ['the gallery open', (d: Awaited<ReturnType<typeof displayWith>>) => (d.state.gallery.show = true)],
    ['the plus video open', (d: Awaited<ReturnType<typeof displayWith>>) => (d.state.plusVideo.visible = true)],
    ['an exhibit video shown', (d: Awaited<ReturnType<typeof displayWith>>) => (d.state.videoSlots[0].visible = true)],
    ['the catalogue shown', (d: Awaited<ReturnType<typeof displayWith>>) => (d.state.displayMode = 'catalog')],
    ['a video exhibit', (d: Awaited<ReturnType<typeof displayWith>>) => (d.state.currentType = 'vd')],
  ])('no touch pad with %s', async (_name, change) => {
    const d = await displayWith([record(1)])
    await d.nav.showExhibit({ item: d.state.sideMenuItems[0], index: 0 })
    change(d)
    expect(buildRemoteDisplayState(d.state, '/main').touchpadEnabled).toBe(false)
  })

  it('in editor mode the route is not controllable and the mode is "editor"', () => {
    const d = createDisplay({ editor: '1', id: '3' })
    const s = buildRemoteDisplayState(d.state, '/main')
    expect([s.routeControllable, s.displayMode, s.touchpadEnabled]).toEqual([false, 'editor', false])
  })
})

describe('publishing', () => {
  function publisher(fail = () => false) {
    const value = { n: 0 }
    const send = vi.fn(async () => {
      if (fail()) throw new Error('offline')
    })
    return { value, send, p: createPublisher({ build: () => ({ ...value }), send }) }
  }

  it('ten changes within 100 ms publish once, 120 ms after the last', async () => {
    vi.useFakeTimers()
    const { value, send, p } = publisher()
    for (let i = 1; i <= 10; i++) {
      value.n = i
      p.schedule()
      vi.advanceTimersByTime(10)
    }
    await vi.advanceTimersByTimeAsync(109)
    expect(send).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(send.mock.calls).toEqual([[{ n: 10 }]])
  })

  it('a change and its reversal publish nothing', async () => {
    vi.useFakeTimers()
    const { value, send, p } = publisher()
    p.schedule()
    await vi.advanceTimersByTimeAsync(120)
    value.n = 1
    p.schedule()
    value.n = 0
    p.schedule()
    await vi.advanceTimersByTimeAsync(500)
    expect(send).toHaveBeenCalledTimes(1)
  })

  it('a failed publication is retried after 1, 2, 4 s and logged once per streak', async () => {
    vi.useFakeTimers()
    let down = true
    const { send, p } = publisher(() => down)
    p.schedule()
    await vi.advanceTimersByTimeAsync(120)
    expect(send).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(send).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(1999)
    expect(send).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(1)
    expect(send).toHaveBeenCalledTimes(3)
    down = false
    await vi.advanceTimersByTimeAsync(4000)
    expect(send).toHaveBeenCalledTimes(4)
    await vi.advanceTimersByTimeAsync(60000)
    expect(send).toHaveBeenCalledTimes(4)
    expect(vi.mocked(console.error).mock.calls.filter((c) => c[0] === '[gpu_mode] 发布远控状态失败:')).toHaveLength(1)
  })

  it('the backoff stops at 30 s', async () => {
    vi.useFakeTimers()
    const { send, p } = publisher(() => true)
    p.schedule()
    await vi.advanceTimersByTimeAsync(120 + 1000 + 2000 + 4000 + 8000 + 16000)
    expect(send).toHaveBeenCalledTimes(6)
    await vi.advanceTimersByTimeAsync(29999)
    expect(send).toHaveBeenCalledTimes(6)
    await vi.advanceTimersByTimeAsync(1)
    expect(send).toHaveBeenCalledTimes(7)
    p.dispose()
    await vi.advanceTimersByTimeAsync(120000)
    expect(send).toHaveBeenCalledTimes(7)
  })

  it('the page publishes through the command only in the program', async () => {
    vi.useFakeTimers()
    bridge.on('publish_remote_display_state', null)
    const d = createDisplay()
    // A late publish of an earlier test's page may land in this bridge too (a loaded runner): only
    // the calls made after this page's publish count, and this page's one is told by its state.
    const since = bridge.callsOf('publish_remote_display_state').length
    const ours = () =>
      bridge
        .callsOf('publish_remote_display_state')
        .slice(since)
        .map((c) => c.state as { routePath: string; displayMode: string; autoLoop: { active: boolean } })
    d.publish()
    await vi.advanceTimersByTimeAsync(120)
    expect(ours()).toContainEqual(expect.objectContaining({ routePath: '/main', displayMode: 'catalog' }))
    d.ctx.inShell = () => false
    d.state.autoLoopActive = true
    d.publish()
    await vi.advanceTimersByTimeAsync(500)
    expect(ours().filter((s) => s.autoLoop.active)).toEqual([])
  })
})

describe('phone commands', () => {
  const send = (d: ReturnType<typeof createDisplay>, command_type: unknown, payload: unknown = {}) =>
    d.remote.handle({ connection_id: 'c', controller_name: 'p', controller_ip: '127.0.0.1', command_type, payload, received_at: '' })

  it.each([
    [{ exhibitId: 9, projectName: 'p2' }, 1],
    [{ exhibitId: '1', projectName: 'p2' }, 0],
    [{ exhibitId: '', projectName: ' p2 ' }, 1],
    [{ exhibitId: null, projectName: 'nope' }, -1],
  ])('select_exhibit %o finds position %s', (payload, position) => {
    const list = [record(1), record(2)].map((r) => ({ id: r.id!, projectName: r.project_name }) as never)
    expect(findExhibit(list, payload.exhibitId, payload.projectName)).toBe(position)
  })

  it('select_exhibit shows the named exhibit; an unknown one logs the error', async () => {
    const d = await displayWith([record(1), record(2)])
    await send(d, 'select_exhibit', { exhibitId: 99, projectName: 'p2' })
    expect(d.state.currentIndex).toBe(1)
    await send(d, 'select_exhibit', { exhibitId: 98 })
    expect(console.error).toHaveBeenCalledWith('[gpu_mode] 远控命令执行失败:', 'select_exhibit', new Error('未找到目标展品'))
    expect(d.state.currentIndex).toBe(1)
  })

  it('next, previous and the catalogue', async () => {
    const d = await displayWith([record(1), record(2), record(3)])
    await send(d, 'next_exhibit')
    expect(d.state.currentIndex).toBe(1)
    await send(d, 'prev_exhibit')
    await send(d, 'prev_exhibit')
    expect(d.state.currentIndex).toBe(2)
    await send(d, 'open_catalog')
    expect(d.state.displayMode).toBe('catalog')
  })

  it('points by id, buttons by index before label', async () => {
    const d = await displayWith([record(1)])
    await d.nav.showExhibit({ item: d.state.sideMenuItems[0], index: 0 })
    const model = new Group()
    const part = new Object3D()
    part.name = '7'
    model.add(part)
    d.plus.buildAnnotatedPoints({ 7: { name: '七', video: `${DATA}/v.mp4` } }, model)
    d.plus.setPlusButtons({ a: { video: `${DATA}/a.mp4` }, b: { video: `${DATA}/b.mp4` } }, null)
    await send(d, 'activate_plus_button', { index: 5, label: 'a' })
    expect(d.state.plusVideo.visible).toBe(false)
    await send(d, 'activate_plus_button', { label: 'b' })
    expect(d.state.plusVideo.src).toContain('b.mp4')
    await send(d, 'activate_plus_button', { index: 0, label: 'b' })
    expect(d.state.plusVideo.src).toContain('a.mp4')
    d.plus.closeButtonVideo()
    await send(d, 'play_focus_video')
    expect(d.state.plusVideo.visible).toBe(false)
    await send(d, 'activate_tpoint', { pointId: 8 })
    expect(d.state.focus.active).toBe(false)
    await send(d, 'activate_tpoint', { pointId: 7 })
    expect(d.state.focus).toMatchObject({ active: true, name: '七' })
    await send(d, 'play_focus_video')
    expect(d.state.plusVideo.src).toContain('v.mp4')
    await send(d, 'exit_focus')
    expect(d.state.focus.active).toBe(false)
  })

  it('touchpad_drag turns the model 0.8 rad per 100 px only when the touch pad applies', async () => {
    const d = await displayWith([record(1)])
    await d.nav.showExhibit({ item: d.state.sideMenuItems[0], index: 0 })
    const model = d.scene.currentModel.value!
    await send(d, 'touchpad_drag', { dx: 100 })
    expect(model.rotation.y).toBeCloseTo(0.8)
    expect(d.scene.setAutoRotateActive).toHaveBeenCalledWith(false)
    await send(d, 'touchpad_drag', { dx: 'x' })
    await send(d, 'touchpad_drag', {})
    expect(model.rotation.y).toBeCloseTo(0.8)
    d.state.gallery.show = true
    await send(d, 'touchpad_drag', { dx: 100 })
    expect(model.rotation.y).toBeCloseTo(0.8)
  })

  it('gallery, introduction, contact, loop and music toggles', async () => {
    const d = await displayWith([record(1), record(2)])
    await send(d, 'open_gallery')
    expect(d.state.gallery.show).toBe(false)
    d.state.gallery.items = [0, 1, 2].map((i) => ({
      id: `media-${i}`,
      path: `${i}.png`,
      type: 'image' as const,
      viewerPos: { y: '0px' },
      src: `${i}.png`,
    }))
    await send(d, 'open_gallery')
    await send(d, 'prev_gallery_image')
    expect([d.state.gallery.show, d.state.gallery.index]).toEqual([true, 2])
    await send(d, 'next_gallery_image')
    await send(d, 'close_gallery')
    expect([d.state.gallery.show, d.state.gallery.index]).toEqual([false, 0])
    d.state.description = '说明'
    await send(d, 'toggle_intro')
    expect(d.state.intro).toMatchObject({ visible: true, text: '说明' })
    await send(d, 'toggle_contact')
    expect(d.state.contact.open).toBe(false)
    await send(d, 'toggle_auto_loop')
    expect(d.state.autoLoopActive).toBe(true)
    d.state.music.path = `${DATA}/m.mp3`
    await send(d, 'toggle_background_music')
    expect([d.state.music.playing, d.state.autoLoopActive]).toEqual([true, true])
  })

  it('ignores malformed events and warns of unknown types', async () => {
    const d = await displayWith([record(1)])
    await d.remote.handle('text')
    await send(d, 42)
    expect(vi.mocked(console.warn).mock.calls.filter((c) => c[0] === '[gpu_mode] 忽略格式错误的远控事件:')).toHaveLength(2)
    await send(d, 'dance', { x: 1 })
    expect(console.warn).toHaveBeenCalledWith('[gpu_mode] 收到未知远控命令:', 'dance', { x: 1 })
    await send(d, 'toString')
    expect(console.warn).toHaveBeenCalledWith('[gpu_mode] 收到未知远控命令:', 'toString', {})
    await flushPromises()
  })
})
