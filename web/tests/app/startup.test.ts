// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { stopForwardingConsole } from '../../src/app/consoleForward'
import { createFakeBridge } from '../support/fakeBridge'

afterEach(() => {
  stopForwardingConsole()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('page start-up', () => {
  it('forwards the console, mounts on #app and sends #/ to #/main', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval'] })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const bridge = createFakeBridge()
    for (const cmd of ['write_logs_batch', 'report_device_telemetry', 'publish_remote_display_state']) bridge.on(cmd, null)
    bridge.on('get_remote_control_status', { pending_request: null })
    // No GPU and no WebGL here: the display page's scene fails on its WebGL path and stops there.
    const stored: Record<string, string> = { render_mode: 'webgl', device_report_url: 'https://127.0.0.1:9' }
    bridge.on('get_setting', ({ key }: Record<string, unknown>) => stored[key as string] ?? null)
    bridge.install()
    document.body.innerHTML = '<div id="app"></div>'
    window.location.hash = '#/'
    // A user's window, not one driven by automation (the test DOM reports itself as driven).
    vi.spyOn(navigator, 'webdriver', 'get').mockReturnValue(false)

    await import('../../src/main')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(200)

    expect(window.location.hash).toBe('#/main')
    expect(document.querySelector('.gpu-mode')).not.toBeNull()
    const first = bridge.callsOf('write_logs_batch')[0].entries as { message: string; source: string }[]
    expect(first[0]).toEqual({ level: 'INFO', message: '=== 前端启动 ===', source: 'system' })
    expect(bridge.callsOf('report_device_telemetry')).toEqual([{ forceRefresh: false }])
    expect(bridge.callsOf('publish_remote_display_state')).toEqual([])
    // Transitions and animations stay on.
    expect(document.documentElement.classList.contains('pvq-automation')).toBe(false)
    // Loading the whole page bundle (UI kit, icons, canvas library) can be slow on a busy machine.
  }, 120_000)
})
