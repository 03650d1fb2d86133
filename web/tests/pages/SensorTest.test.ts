// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import SensorTest from '../../src/pages/rtt/SensorTest.vue'
import { isSecureForSensors, randomText, sensorText } from '../../src/pages/rtt/sensorLogic'

const consoleState = vi.hoisted(() => ({
  loadOutcomes: [] as ('ok' | 'fail' | 'no-global')[],
  loads: 0,
  shown: [] as string[],
}))

vi.mock('../../src/pages/rtt/debugConsole', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../src/pages/rtt/debugConsole')>()
  let present = false
  return {
    ...real,
    erudaScriptUrl: '/assets/eruda-test.js',
    loadScript: async () => {
      consoleState.loads++
      const outcome = consoleState.loadOutcomes.shift() ?? 'ok'
      if (outcome === 'fail') throw 'error event'
      present = outcome === 'ok'
    },
    erudaGlobal: () =>
      present
        ? {
            init: () => consoleState.shown.push('init'),
            show: () => consoleState.shown.push('show'),
            hide: () => consoleState.shown.push('hide'),
          }
        : undefined,
  }
})

let wrapper: VueWrapper
const w = window as unknown as Record<string, unknown>

function mountPage() {
  wrapper = mount(SensorTest, { attachTo: document.body })
}

const click = async (name: string) => {
  await wrapper.find(`[data-test="${name}"]`).trigger('click')
  await flushPromises()
}
const logLines = () => wrapper.findAll('[data-test="log"] > div').map((d) => d.text().replace(/^\[[^\]]*\] /, ''))
const field = (name: string) => wrapper.find(`[data-test="${name}"]`).text()

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  consoleState.loadOutcomes = []
  consoleState.loads = 0
  consoleState.shown = []
  delete w.DeviceOrientationEvent
  delete w.DeviceMotionEvent
})
afterEach(() => {
  wrapper?.unmount()
  vi.restoreAllMocks()
})

describe('sensor rules', () => {
  it.each([
    [12.3456, 2, '12.35'],
    [-0.5, 3, '-0.500'],
    [null, 2, 'null'],
    [undefined, 3, 'null'],
    [Number.NaN, 2, 'null'],
  ])('sensorText(%s, %s) = %s', (value, decimals, text) => {
    expect(sensorText(value, decimals)).toBe(text)
  })

  it.each([
    ['https:', 'example.org', true],
    ['http:', 'localhost', true],
    ['http:', '127.0.0.1', false],
    ['pvq:', 'localhost', true],
    ['pvq:', '', false],
  ])('sensors are allowed on %s//%s: %s', (protocol, host, allowed) => {
    expect(isSecureForSensors(protocol, host)).toBe(allowed)
  })

  it('draws random values inside their half-open ranges', () => {
    expect(randomText(0, 360, 2, () => 0)).toBe('0.00')
    expect(randomText(-90, 90, 2, () => 0.999999)).toBe('89.99')
    expect(randomText(-45, 45, 2, () => 0.0000001)).toBe('-45.00')
    expect(randomText(-1, 1, 3, () => 0.5)).toBe('0.000')
  })
})

describe('start', () => {
  it('warns outside a secure context and listens without permission functions', async () => {
    ;(window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM.setURL('http://pvq.local/index.html#/rtt')
    mountPage()
    expect(field('status')).toBe('状态：未启动')
    await click('start')
    expect(logLines().reverse()).toEqual([
      '开始启动流程...',
      '警告：必须在 HTTPS 或 localhost 下运行传感器 API，当前协议：http:',
      '检测到 deviceorientation.requestPermission：false；devicemotion.requestPermission：false',
      '事件监听已注册',
    ])
    expect(field('status')).toBe('状态：监听中')
    expect(field('start')).toBe('已启动')
    ;(window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM.setURL('http://localhost/')
    await click('start')
    expect(logLines()[0]).toBe('已在监听中，不重复启动')
  })

  it('stops when the orientation permission is refused, and says so on the next try', async () => {
    w.DeviceOrientationEvent = { requestPermission: async () => 'denied' }
    mountPage()
    await click('start')
    expect(field('status')).toBe('状态：未授权 deviceorientation')
    expect(logLines().slice(0, 3)).toEqual([
      '用户未授权 deviceorientation；停止启动',
      'deviceorientation 权限返回：denied',
      '尝试请求 deviceorientation 权限（必须由用户手势触发）',
    ])
    expect(field('start')).toBe('启动陀螺仪')
    await click('start')
    expect(logLines()).toContain('已尝试过启动；若失败请刷新页面再试')
  })

  it('continues after permission requests that throw', async () => {
    w.DeviceOrientationEvent = {
      requestPermission: async () => {
        throw new Error('not a gesture')
      },
    }
    w.DeviceMotionEvent = {
      requestPermission: async () => {
        throw new Error('blocked')
      },
    }
    mountPage()
    await click('start')
    expect(logLines()).toContain('请求 deviceorientation 权限抛出异常：not a gesture')
    expect(logLines()).toContain('请求 devicemotion 权限异常：blocked')
    expect(field('status')).toBe('状态：监听中')
  })

  it('shows sensor events and stops listening on unmount', async () => {
    mountPage()
    await click('start')
    window.dispatchEvent(Object.assign(new Event('deviceorientation'), { alpha: null, beta: 12.3456, gamma: -3 }))
    window.dispatchEvent(Object.assign(new Event('devicemotion'), { acceleration: null, accelerationIncludingGravity: { x: 1, y: null, z: -9.81 } }))
    await flushPromises()
    expect([field('alpha'), field('beta'), field('gamma')]).toEqual(['alpha：null', 'beta：12.35', 'gamma：-3.00'])
    expect([field('ax'), field('ay'), field('az')]).toEqual(['ax：1.000', 'ay：null', 'az：-9.810'])
    await click('left')
    expect(logLines()[0]).toBe('左按钮 点击；当前 beta=12.35')
    const remove = vi.spyOn(window, 'removeEventListener')
    wrapper.unmount()
    expect(remove).toHaveBeenCalledWith('deviceorientation', expect.any(Function), true)
    expect(remove).toHaveBeenCalledWith('devicemotion', expect.any(Function), true)
    mountPage()
  })
})

describe('debug tools', () => {
  it('simulates data, logs with the time, and clears the log', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5)
    mountPage()
    await click('simulate')
    expect([field('alpha'), field('beta'), field('gamma'), field('ax')]).toEqual(['alpha：180.00', 'beta：0.00', 'gamma：0.00', 'ax：0.000'])
    expect(logLines()).toEqual(['已生成模拟数据'])
    expect(console.log).toHaveBeenCalledWith(expect.stringMatching(/^\[.+\] 已生成模拟数据$/))
    await click('right')
    expect(logLines()[0]).toBe('右按钮 点击；当前 beta=0.00')
    await click('clear')
    expect(logLines()).toEqual([])
  })

  it('loads the console once, then toggles it', async () => {
    mountPage()
    expect(field('console')).toBe('切换页面控制台 (eruda)')
    await click('console')
    await click('console')
    await click('console')
    expect(consoleState.loads).toBe(1)
    expect(consoleState.shown).toEqual(['init', 'show', 'hide'])
    expect(logLines().reverse()).toEqual(['开始加载 eruda...', 'eruda 已加载并激活（页面右下角可见）'])
  })

  it.each([
    ['a script that fails to load', 'fail', '加载 eruda 脚本失败: error event'],
    ['a script without the console', 'no-global', '加载 eruda 失败: window.eruda 不存在'],
  ] as const)('tries again after %s', async (_name, outcome, line) => {
    consoleState.loadOutcomes = [outcome, 'ok']
    mountPage()
    await click('console')
    expect(logLines()[0]).toBe(line)
    await click('console')
    expect(consoleState.loads).toBe(2)
    expect(logLines()[0]).toBe('eruda 已加载并激活（页面右下角可见）')
  })
})

describe('loadScript', () => {
  it.each([
    ['load', true],
    ['error', false],
  ])('settles on %s and keeps the element only when loaded', async (event, loaded) => {
    const { loadScript } = await vi.importActual<typeof import('../../src/pages/rtt/debugConsole')>('../../src/pages/rtt/debugConsole')
    const append = vi.spyOn(document.head, 'appendChild').mockImplementation((node) => node)
    const pending = loadScript('/assets/eruda-x.js')
    const script = append.mock.calls[0][0] as HTMLScriptElement
    expect(script.tagName).toBe('SCRIPT')
    expect(script.getAttribute('src')).toBe('/assets/eruda-x.js')
    const remove = vi.spyOn(script, 'remove')
    script.dispatchEvent(new Event(event))
    if (loaded) await expect(pending).resolves.toBeUndefined()
    else await expect(pending).rejects.toBeInstanceOf(Event)
    expect(remove).toHaveBeenCalledTimes(loaded ? 0 : 1)
  })
})
