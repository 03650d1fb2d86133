// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'
import { createDisplay, createFakeScene } from '../support/fakeDisplay'
import { clearPathCaches } from '../../src/api/paths'
import type { AdaptiveThreeScene } from '../../src/scene'
import { clearExhibitConfigDrafts } from '../../src/shared/exhibit-config'
import { CAMERA_KEYS, SETTINGS_BATCH_KEYS } from '../../src/display/settings'
import { EXHIBITS_RETRY_MS, useStartSequence } from '../../src/display/useStartSequence'

let bridge: FakeBridge
let settings: Record<string, string | null>

const exhibits = [
  { id: 1, project_name: 'a', item_type: 'm3d', model_path: null, sort_order: 1, is_default: 0, is_enabled: 1, include_in_loop: 1 },
  { id: 2, project_name: 'b', item_type: 'm3d', model_path: null, sort_order: 2, is_default: 1, is_enabled: 1, include_in_loop: 1 },
]

beforeEach(() => {
  clearPathCaches()
  clearExhibitConfigDrafts()
  settings = {}
  bridge = createFakeBridge()
  bridge.on('get_setting', ({ key }: Record<string, unknown>) => settings[key as string] ?? null)
  bridge.on('init_app', null)
  bridge.on('get_exhibits', exhibits)
  bridge.on('get_backgrounds', [
    { id: 7, name: '蓝', preview_path: null, src_path: '/sitepack/bg/b.png', item_type: 'img', reflection_hdri_path: 'HDRIs/r.jpg', sort_order: 0 },
  ])
  bridge.on('get_exhibit_config', {})
  bridge.on('get_environment_maps', [])
  bridge.install()
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  bridge.uninstall()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

function started(query: Record<string, string> = {}) {
  const scene = createFakeScene()
  const d = createDisplay(query, scene)
  const push = vi.fn()
  const location = { hash: '#/main' }
  const sequence = useStartSequence(d.ctx, {
    canvas: { value: document.createElement('canvas') },
    push,
    location,
    createScene: () => scene as unknown as AdaptiveThreeScene,
  })
  return { ...d, sequence, push, location }
}

const settingReads = () => bridge.callsOf('get_setting').map((a) => a.key)

describe('start sequence', () => {
  it('reads its settings in order, then the data, and opens on the catalogue', async () => {
    Object.assign(settings, { page_scale: '0.3', render_mode: 'LEGACY', render_pixel_ratio: '3', default_background_id: '7' })
    const d = started()
    await d.sequence.start()
    expect(settingReads().slice(0, 8)).toEqual(['page_scale', ...CAMERA_KEYS, 'render_mode', 'render_pixel_ratio'])
    expect(new Set(settingReads().slice(8))).toEqual(new Set(SETTINGS_BATCH_KEYS))
    const order = bridge.calls.map((c) => c.cmd)
    expect(order.indexOf('init_app')).toBeLessThan(order.indexOf('get_exhibits'))
    expect(d.state.pageScale).toBe(0.5)
    expect(d.state.displayMode).toBe('catalog')
    expect(d.state.currentIndex).toBe(-1)
    expect(d.state.selectedBackground?.id).toBe(7)
    expect(d.scene.setEnvironmentSources).not.toHaveBeenCalled()
    expect((window as unknown as { threeScene: unknown }).threeScene).toBe(d.scene)
    d.sequence.dispose()
  })

  it('one failed read of the settings batch applies none of it and ends the start there', async () => {
    Object.assign(settings, { loop_time: '3', auto_loop: 'true', catalog_enabled: 'false' })
    bridge.on('get_setting', ({ key }: Record<string, unknown>) => {
      if (key === 'catalog_tagline_css') throw 'disk I/O error'
      return settings[key as string] ?? null
    })
    const d = started()
    await expect(d.sequence.start()).rejects.toBe('disk I/O error')
    expect(d.state.loop).toEqual({ loopTime: 8.5, autoLoop: false })
    expect(d.state.catalogEnabled).toBe(true)
    expect(d.state.exhibits).toHaveLength(2)
    expect(d.state.autoLoopActive).toBe(false)
    d.sequence.dispose()
  })

  it('the catalogue claims nothing until the exhibit list has answered', async () => {
    const held = bridge.hold('get_exhibits')
    const d = started()
    const run = d.sequence.start()
    await vi.waitFor(() => expect(bridge.callsOf('get_exhibits')).toHaveLength(1))
    expect(d.state.exhibitsLoaded).toBe(false)
    held.resolve([])
    await run
    expect(d.state.exhibitsLoaded).toBe(true)
    expect(d.state.exhibits).toEqual([])
    d.sequence.dispose()
  })

  it('a failed init_app loads no data', async () => {
    bridge.fail('init_app', 'permission denied')
    const d = started()
    await expect(d.sequence.start()).rejects.toBe('permission denied')
    expect(bridge.callsOf('get_exhibits')).toHaveLength(0)
    d.sequence.dispose()
  })

  it('a failed exhibit list shows its error and is tried again every 10 s, then the start goes on', async () => {
    vi.useFakeTimers()
    settings.auto_loop = 'true'
    bridge.fail('get_exhibits', 'database is locked')
    const d = started()
    const run = d.sequence.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(d.state.exhibitsError).toBe('展品列表加载失败: database is locked')
    bridge.on('get_exhibits', exhibits)
    await vi.advanceTimersByTimeAsync(EXHIBITS_RETRY_MS)
    await run
    expect(d.state.exhibitsError).toBe('')
    expect(d.state.autoLoopActive).toBe(true)
    d.sequence.dispose()
  })

  it('with the catalogue off the default exhibit is shown at start', async () => {
    settings.catalog_enabled = 'false'
    const d = started()
    await d.sequence.start()
    await vi.waitFor(() => expect(d.state.currentIndex).toBe(1))
    expect(d.state.displayMode).toBe('detail')
    d.sequence.dispose()
  })

  it('editor mode shows only the locked exhibit, loads no backgrounds; an unknown id says so', async () => {
    const d = started({ editor: '1', lockExhibitId: '1' })
    await d.sequence.start()
    await vi.waitFor(() => expect(d.state.currentIndex).toBe(0))
    expect(bridge.callsOf('get_backgrounds')).toHaveLength(0)
    expect(d.ctx.draft?.state.exhibitName).toBe('a')
    d.sequence.dispose()
    const missing = started({ editor: '1', lockExhibitId: '9' })
    await missing.sequence.start()
    expect(missing.toasts).toContainEqual({ type: 'error', text: '未找到要编辑的展品' })
    missing.sequence.dispose()
  })
})

describe('keyboard and leaving', () => {
  it('F4 goes to the administration, also when the router refuses; in editor mode it does nothing', async () => {
    vi.useFakeTimers()
    const d = started()
    await d.sequence.start()
    d.push.mockImplementation(() => {
      throw new Error('refused')
    })
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F4' }))
    await vi.advanceTimersByTimeAsync(80)
    expect(d.push).toHaveBeenCalledWith('/admin')
    expect(d.location.hash).toBe('#/admin')
    d.sequence.dispose()

    const editor = started({ editor: '1', lockExhibitId: '1' })
    await editor.sequence.start()
    const press = new KeyboardEvent('keydown', { key: 'F4', cancelable: true })
    window.dispatchEvent(press)
    expect(editor.push).not.toHaveBeenCalled()
    expect(press.defaultPrevented).toBe(false)
    editor.sequence.dispose()
  })

  it('Ctrl+Alt+P and Ctrl+Alt+H toggle the overlays and keep the key from the page', async () => {
    const d = started({ perf: 'yes' })
    await d.sequence.start()
    const press = (key: string) => {
      const e = new KeyboardEvent('keydown', { key, ctrlKey: true, altKey: true, cancelable: true })
      window.dispatchEvent(e)
      return e.defaultPrevented
    }
    expect(d.state.overlays).toEqual({ perf: true, pressure: false })
    expect([press('p'), press('H')]).toEqual([true, true])
    expect(d.state.overlays).toEqual({ perf: false, pressure: true })
    d.sequence.dispose()
  })

  it('leaving releases every listener, timer, handle and the scene', async () => {
    vi.useFakeTimers()
    const added = new Map<string, number>()
    const add = window.addEventListener.bind(window)
    const remove = window.removeEventListener.bind(window)
    type Listen = (type: string, fn: EventListenerOrEventListenerObject, o?: boolean | AddEventListenerOptions) => void
    vi.spyOn(window, 'addEventListener').mockImplementation(((type, fn, o) => {
      added.set(type, (added.get(type) ?? 0) + 1)
      add(type, fn, o)
    }) as Listen)
    vi.spyOn(window, 'removeEventListener').mockImplementation(((type, fn, o) => {
      added.set(type, (added.get(type) ?? 0) - 1)
      remove(type, fn, o)
    }) as Listen)
    settings.auto_loop = 'true'
    const d = started()
    await d.sequence.start()
    expect(d.state.autoLoopActive).toBe(true)
    expect(bridge.listenerCount('remote-control:command')).toBe(1)
    d.sequence.dispose()
    expect([...added.values()].every((n) => n === 0)).toBe(true)
    expect(vi.getTimerCount()).toBe(0)
    expect(bridge.listenerCount('remote-control:command')).toBe(0)
    expect(d.scene.dispose).toHaveBeenCalled()
    expect('threeScene' in window).toBe(false)
    expect('getReflectiveEnvironmentDebugState' in window).toBe(false)
    expect(d.state.autoLoopActive).toBe(false)
  })
})
