// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import App from '../../src/App.vue'
import { REPORT_INTERVAL_MS, REPORT_OFF_MESSAGE, REPORT_RETRY_MS } from '../../src/app/deviceReport'
import { ANSWER_HOLD_MS } from '../../src/app/rootServices'
import { routeBlockedState } from '../../src/app/routeBlocked'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'

const page = (name: string) => defineComponent({ name, render: () => h('div', { class: 'page' }, name) })

function makeRouter(): Router {
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', redirect: '/main' },
      { path: '/main', component: page('main') },
      { path: '/admin', component: page('admin') },
      { path: '/rtt', component: page('rtt') },
      { path: '/test-image', component: page('image') },
    ],
  })
}

function status(pending: Record<string, unknown> | null = null) {
  return {
    enabled: true,
    running: true,
    device_name: 'PVQ Show',
    http_port: 3902,
    lan_ip: '192.168.1.5',
    base_url: 'http://192.168.1.5:3902',
    join_url: 'http://192.168.1.5:3902/remote?t=1',
    service_id: 'svc',
    requires_approval: true,
    current_controller: null,
    pending_request: pending,
    route_controllable: true,
    current_route_path: '/main',
    last_error: null,
    updated_at: '2026-01-01T00:00:00Z',
  }
}

function request(over: Record<string, unknown> = {}) {
  return {
    request_id: 'req-1',
    controller_name: 'Pixel',
    controller_ip: '192.168.1.20',
    connected_at: 'a',
    created_at: 'b',
    takeover: false,
    ...over,
  }
}

let bridge: FakeBridge
let router: Router
let wrapper: VueWrapper | null = null

async function mountAt(
  path: string,
  options: { label?: string; inShell?: boolean; initial?: unknown; getSetting?: (args: Record<string, unknown>) => unknown } = {},
) {
  bridge = createFakeBridge({ label: options.label ?? 'main' })
  if (options.getSetting) bridge.on('get_setting', options.getSetting)
  bridge.on('get_remote_control_status', options.initial ?? status())
  bridge.on('report_device_telemetry', { success: true })
  bridge.on('publish_remote_display_state', null)
  if (options.inShell !== false) bridge.install()
  router = makeRouter()
  await router.push(path)
  wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
}

const dialog = () => wrapper!.find('[data-test="pairing-dialog"]')
const held = (button: 'approve' | 'reject') => dialog().find(`[data-test="${button}"]`).attributes('disabled') !== undefined

/** A pairing event, then the hold that keeps a freshly shown request from being answered unseen. */
async function showRequest(payload: unknown) {
  bridge.deliver('remote-control:pairing-request', payload)
  await flushPromises()
  await vi.advanceTimersByTimeAsync(ANSWER_HOLD_MS)
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval'] })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  bridge.uninstall()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('pairing dialog', () => {
  it.each([
    [request(), 'Pixel 请求连接遥控', '允许后，手机端会获得当前展柜的操作权限，可直接切换展品并触发标注点 / Plus 按钮。', 'IP：192.168.1.20'],
    [
      request({ takeover: true, controller_name: '' }),
      '新的设备 请求接管当前遥控',
      '允许后，当前已连接的控制端会被立即断开，新设备获得控制权。',
      'IP：192.168.1.20',
    ],
    [
      request({ controller_ip: undefined }),
      'Pixel 请求连接遥控',
      '允许后，手机端会获得当前展柜的操作权限，可直接切换展品并触发标注点 / Plus 按钮。',
      'IP：未知',
    ],
  ])('shows the texts of a pairing event %#', async (payload, heading, text, ip) => {
    await mountAt('/main')
    expect(dialog().exists()).toBe(false)
    bridge.deliver('remote-control:pairing-request', payload)
    await flushPromises()
    expect(dialog().text()).toContain('局域网遥控请求')
    expect(dialog().find('h2').text()).toBe(heading)
    expect(dialog().find('p').text()).toBe(text)
    expect(dialog().text()).toContain('请求 ID：req-1')
    expect(dialog().text()).toContain(ip)
  })

  it('opens on a status with a request and closes on a status without one', async () => {
    await mountAt('/main', { initial: status(request({ request_id: 'at-start' })) })
    expect(dialog().text()).toContain('请求 ID：at-start')
    bridge.deliver('remote-control:status', status(request()))
    await flushPromises()
    expect(dialog().text()).toContain('请求 ID：req-1')
    bridge.deliver('remote-control:status', status(null))
    await flushPromises()
    expect(dialog().exists()).toBe(false)
  })

  it('rejects: sends the id once, takes the answered status and closes', async () => {
    await mountAt('/admin')
    await showRequest(request())
    const answer = bridge.hold('reject_remote_control_request')
    await dialog().find('[data-test="reject"]').trigger('click')
    await dialog().find('[data-test="reject"]').trigger('click')
    expect(dialog().find('[data-test="approve"]').attributes('disabled')).toBeDefined()
    answer.resolve(status(null))
    await flushPromises()
    expect(bridge.callsOf('reject_remote_control_request')).toEqual([{ requestId: 'req-1' }])
    expect(router.currentRoute.value.path).toBe('/admin')
    expect(dialog().exists()).toBe(false)
  })

  it('approves from another page: to /main first, 280 ms later the approval', async () => {
    await mountAt('/admin')
    await showRequest(request())
    bridge.on('approve_remote_control_request', status(null))
    await dialog().find('[data-test="approve"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/main')
    expect(bridge.callsOf('approve_remote_control_request')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(279)
    expect(bridge.callsOf('approve_remote_control_request')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    await flushPromises()
    expect(bridge.callsOf('approve_remote_control_request')).toEqual([{ requestId: 'req-1' }])
    expect(dialog().exists()).toBe(false)
  })

  it('keeps the dialog and the buttons usable after a failed approval', async () => {
    await mountAt('/admin')
    await showRequest(request())
    bridge.fail('approve_remote_control_request', '控制端连接已断开')
    await dialog().find('[data-test="approve"]').trigger('click')
    await vi.advanceTimersByTimeAsync(280)
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/main')
    expect(dialog().exists()).toBe(true)
    expect(dialog().find('[data-test="approve"]').attributes('disabled')).toBeUndefined()
    expect(console.warn).toHaveBeenCalledWith('[App] 允许遥控失败:', '控制端连接已断开')
  })

  it.each([
    ['remote-control:pairing-request', 'not an object'],
    ['remote-control:pairing-request', { request_id: 7 }],
    ['remote-control:pairing-request', [request()]],
    ['remote-control:status', null],
    ['remote-control:status', 'x'],
    ['remote-control:status', { ...status(), pending_request: { controller_name: 'x' } }],
  ])('ignores a malformed %s payload with a warning (%#)', async (event, payload) => {
    await mountAt('/main')
    bridge.deliver('remote-control:pairing-request', request())
    await flushPromises()
    ;(console.warn as ReturnType<typeof vi.fn>).mockClear()
    bridge.deliver(event, payload)
    await flushPromises()
    expect(dialog().exists()).toBe(true)
    expect(console.warn).toHaveBeenCalledTimes(1)
  })

  it('holds both buttons for 1000 ms whenever the shown request changes, its first appearance included', async () => {
    await mountAt('/main')
    bridge.on('approve_remote_control_request', status(null))
    const steps: [string, () => Promise<unknown>, boolean][] = [
      ['first appearance', () => (bridge.deliver('remote-control:pairing-request', request()), flushPromises()), true],
      ['999 ms later', () => vi.advanceTimersByTimeAsync(ANSWER_HOLD_MS - 1), true],
      ['1000 ms later', () => vi.advanceTimersByTimeAsync(1), false],
      ['the same request again', () => (bridge.deliver('remote-control:pairing-request', request()), flushPromises()), false],
      ['a swapped request', () => (bridge.deliver('remote-control:status', status(request({ request_id: 'req-2' }))), flushPromises()), true],
      ['500 ms later', () => vi.advanceTimersByTimeAsync(500), true],
      ['swapped again', () => (bridge.deliver('remote-control:pairing-request', request({ request_id: 'req-3' })), flushPromises()), true],
      ['999 ms after the last swap', () => vi.advanceTimersByTimeAsync(ANSWER_HOLD_MS - 1), true],
      ['1000 ms after it', () => vi.advanceTimersByTimeAsync(1), false],
    ]
    for (const [step, act, expected] of steps) {
      await act()
      expect([step, held('approve'), held('reject')]).toEqual([step, expected, expected])
      if (expected) {
        await dialog().find('[data-test="approve"]').trigger('click')
        await flushPromises()
        expect(bridge.callsOf('approve_remote_control_request')).toEqual([])
      }
    }
    await dialog().find('[data-test="approve"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('approve_remote_control_request')).toEqual([{ requestId: 'req-3' }])
  })

  it('starts the hold only once the buttons are on the page, so a slow render does not shorten it', async () => {
    await mountAt('/main')
    const armedWithButtons: boolean[] = []
    const realSetTimeout = globalThis.setTimeout
    vi.spyOn(globalThis, 'setTimeout').mockImplementation(((fn: () => void, ms?: number) => {
      if (ms === ANSWER_HOLD_MS) armedWithButtons.push(document.querySelector('[data-test="approve"]') !== null)
      return realSetTimeout(fn, ms)
    }) as typeof setTimeout)
    bridge.deliver('remote-control:pairing-request', request())
    await flushPromises()
    expect(armedWithButtons).toEqual([true])
  })

  it('an empty pairing payload closes the dialog', async () => {
    await mountAt('/main')
    bridge.deliver('remote-control:pairing-request', request())
    await flushPromises()
    bridge.deliver('remote-control:pairing-request', null)
    await flushPromises()
    expect(dialog().exists()).toBe(false)
  })
})

describe('route-blocked display state', () => {
  it('publishes at start off the display page and on each later change off it', async () => {
    await mountAt('/admin')
    expect(bridge.callsOf('publish_remote_display_state')).toEqual([{ state: routeBlockedState('/admin') }])
    expect(Object.keys(routeBlockedState('/x'))).toEqual([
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
    await router.push('/main')
    await router.push('/main?perf=1')
    await flushPromises()
    expect(bridge.callsOf('publish_remote_display_state')).toHaveLength(1)
    await router.push('/rtt?x=1')
    await router.push('/rtt?x=2')
    await flushPromises()
    const states = bridge.callsOf('publish_remote_display_state').map((a) => (a.state as { routePath: string }).routePath)
    expect(states).toEqual(['/admin', '/rtt', '/rtt'])
  })

  it('publishes nothing at start on the display page, and logs a failed publish', async () => {
    await mountAt('/main')
    expect(bridge.callsOf('publish_remote_display_state')).toHaveLength(0)
    bridge.fail('publish_remote_display_state', 'poisoned lock: another task failed inside')
    await router.push('/admin')
    await flushPromises()
    expect(console.warn).toHaveBeenCalledWith('[App] 发布路由远控状态失败:', 'poisoned lock: another task failed inside')
  })
})

describe('device report at mount', () => {
  it('reports at mount, then every 120 s until unmounted', async () => {
    await mountAt('/main')
    expect(bridge.callsOf('report_device_telemetry')).toEqual([{ forceRefresh: false }])
    await vi.advanceTimersByTimeAsync(REPORT_INTERVAL_MS)
    expect(bridge.callsOf('report_device_telemetry')).toHaveLength(2)
    wrapper!.unmount()
    wrapper = null
    await vi.advanceTimersByTimeAsync(3 * REPORT_INTERVAL_MS)
    expect(bridge.callsOf('report_device_telemetry')).toHaveLength(2)
    expect(bridge.listenerCount('remote-control:status')).toBe(0)
    expect(bridge.listenerCount('remote-control:pairing-request')).toBe(0)
  })

  it('retries a failed first report after 10 s', async () => {
    bridge = createFakeBridge()
    bridge.fail('report_device_telemetry', 'offline')
    bridge.install()
    router = makeRouter()
    await router.push('/main')
    bridge.on('get_remote_control_status', status())
    wrapper = mount(App, { global: { plugins: [router] } })
    await flushPromises()
    expect(bridge.callsOf('report_device_telemetry')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(REPORT_RETRY_MS)
    expect(bridge.callsOf('report_device_telemetry')).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(REPORT_INTERVAL_MS - REPORT_RETRY_MS - 1)
    expect(bridge.callsOf('report_device_telemetry')).toHaveLength(2)
  })
})

describe('device report without a report address', () => {
  it.each<[string, unknown]>([
    ['unset', null],
    ['empty', ''],
    ['blank', '  '],
  ])('%s: one info line at start and no reports or warnings afterwards', async (_name, url) => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {})
    await mountAt('/main', { getSetting: (args) => (args.key === 'device_report_url' ? url : null) })
    await vi.advanceTimersByTimeAsync(3 * REPORT_INTERVAL_MS)
    expect(bridge.callsOf('report_device_telemetry')).toEqual([])
    expect(info.mock.calls).toEqual([[REPORT_OFF_MESSAGE]])
    const warnings = vi.mocked(console.warn).mock.calls.filter((c) => String(c[0]).startsWith('[App]'))
    expect(warnings).toEqual([])
  })

  it.each<[string, () => unknown]>([
    ['an address is set', () => 'https://report.example'],
    ['the setting cannot be read', () => Promise.reject('poisoned lock: another task failed inside')],
  ])('reports as usual when %s', async (_name, getSetting) => {
    await mountAt('/main', { getSetting })
    expect(bridge.callsOf('report_device_telemetry')).toEqual([{ forceRefresh: false }])
  })
})

describe('windows other than main, and outside the shell', () => {
  it.each([
    ['an image editor window', { label: 'image-editor-7' }],
    ['an ordinary browser', { inShell: false }],
  ])('%s shows no dialog, publishes nothing and sends no report', async (_name, options) => {
    await mountAt('/test-image', options)
    bridge.deliver('remote-control:pairing-request', request())
    await flushPromises()
    await vi.advanceTimersByTimeAsync(3 * REPORT_INTERVAL_MS)
    expect(dialog().exists()).toBe(false)
    expect(bridge.calls).toEqual([])
    expect(wrapper!.find('.page').text()).toBe('image')
  })
})
