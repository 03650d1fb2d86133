// @vitest-environment happy-dom
// The phone page over its real markup, with a fake WebSocket, fake timers and fake frames.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { NAME_STORAGE_KEY } from '../../src/remote/controllerName'
import { HEARTBEAT_MS, RECONNECT_MS, RemotePage, type SocketLike } from '../../src/remote/remotePage'

const markup = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../remote.html'), 'utf8')
const body = markup.slice(markup.indexOf('<body>') + 6, markup.indexOf('</body>'))

class FakeSocket implements SocketLike {
  readyState = 0
  sent: unknown[] = []
  closed = false
  onopen: SocketLike['onopen'] = null
  onmessage: SocketLike['onmessage'] = null
  onclose: SocketLike['onclose'] = null
  onerror: SocketLike['onerror'] = null
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data))
  }
  close() {
    this.closed = true
    this.readyState = 2
  }
  open() {
    this.readyState = 1
    this.onopen?.(new Event('open'))
  }
  message(value: unknown) {
    this.onmessage?.({ data: typeof value === 'string' ? value : JSON.stringify(value) } as MessageEvent)
  }
  drop(reason = '', code = 1000) {
    this.readyState = 3
    this.onerror?.(new Event('error'))
    this.onclose?.({ code, reason } as CloseEvent)
  }
}

let sockets: FakeSocket[]
let frames: Map<number, () => void>
let nextFrame: number
let stored: Map<string, string>
let refuseStorage: boolean
let page: RemotePage

const $ = (id: string) => document.getElementById(id)!
const last = () => sockets[sockets.length - 1]
const banner = () => [$('statusBanner').textContent, $('statusBanner').dataset.look]
const chipTexts = () => Array.from($('statusChips').children).map((c) => c.textContent)
const commandButtons = () => Array.from(document.querySelectorAll<HTMLButtonElement>('button[data-command]'))
const listButtons = (id: string) => Array.from($(id).querySelectorAll('button'))
const commands = (socket = last()) => socket.sent.filter((m) => (m as { type: string }).type === 'command')

function startPage() {
  page = new RemotePage({
    document,
    location: { protocol: 'http:', host: '10.0.0.2:3902' },
    bootstrap: { service: 'svc_1', token: 'join_1' },
    storage: () => {
      if (refuseStorage) throw new Error('SecurityError')
      return { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) }
    },
    createSocket: (url) => {
      const socket = new FakeSocket(url)
      sockets.push(socket)
      return socket
    },
    requestFrame: (callback) => {
      frames.set(++nextFrame, callback)
      return nextFrame
    },
    cancelFrame: (id) => void frames.delete(id),
  })
  page.start()
}

function runFrames() {
  const due = [...frames.values()]
  frames.clear()
  for (const f of due) f()
}

const display = (data: Record<string, unknown>) => ({ type: 'display_state', data })
const serviceState = (client: Record<string, unknown>) => ({
  type: 'service_state',
  data: { client, service: { device_name: '展厅一号', http_port: 3902 } },
})
const granted = { authorized: true, pending: false, control_state: 'granted' }

/** Open, approved, on a controllable page with the touchpad offered. */
function inControl(extra: Record<string, unknown> = {}) {
  startPage()
  last().open()
  last().message(serviceState(granted))
  last().message(display({ routeControllable: true, touchpadEnabled: true, ...extra }))
}

function pointer(type: string, clientX: number, pointerId = 1) {
  const event = new Event(type) as PointerEvent
  Object.assign(event, { clientX, clientY: 0, pointerId })
  $('touchpad').dispatchEvent(event)
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval'] })
  document.body.innerHTML = body
  sockets = []
  frames = new Map()
  nextFrame = 0
  stored = new Map()
  refuseStorage = false
})

afterEach(() => {
  page?.stop()
  vi.useRealTimers()
})

describe('initial texts', () => {
  it('the markup holds the first texts before any rendering', () => {
    expect($('statusBanner').textContent).toBe('正在准备连接...')
    expect($('currentMeta').textContent).toBe('等待桌面状态...')
    expect($('touchpadHint').textContent).toBe('当前模式下不可用')
    expect($('modeMeta').textContent).toBe('模式：--')
    expect($('focusMeta').textContent).toBe('聚焦状态：未进入')
    expect($('exhibitCountMeta').textContent).toBe('0 个展品')
    expect(($('controllerName') as HTMLInputElement).maxLength).toBe(40)
    expect(($('controllerName') as HTMLInputElement).placeholder).toBe('遥控器名称')
    expect(commandButtons().map((b) => `${b.dataset.command}:${b.textContent}`)).toEqual([
      'prev_exhibit:上一个展品',
      'next_exhibit:下一个展品',
      'open_catalog:打开目录',
      'toggle_intro:介绍开关',
      'toggle_background_music:背景音乐',
      'toggle_auto_loop:自动轮播',
      'toggle_contact:联系我们',
      'open_gallery:打开图库',
      'close_gallery:关闭图库',
      'play_focus_video:聚焦视频',
      'play_focus_audio:聚焦语音',
      'exit_focus:退出聚焦',
      'prev_gallery_image:上一张',
      'next_gallery_image:下一张',
    ])
  })

  it('the first rendering: offline, empty lists, stored name in the URL', () => {
    stored.set(NAME_STORAGE_KEY, '我的 手机')
    startPage()
    expect(($('controllerName') as HTMLInputElement).value).toBe('我的 手机')
    expect(last().url).toBe('ws://10.0.0.2:3902/remote/ws?service=svc_1&token=join_1&name=%E6%88%91%E7%9A%84+%E6%89%8B%E6%9C%BA')
    expect(banner()).toEqual(['正在连接桌面端服务...', 'warning'])
    expect(chipTexts()).toEqual(['连接 离线', '控制 未授权', '页面 不可控', '设备 --', '端口 --'])
    expect($('currentMeta').textContent).toBe('当前展品：未选择')
    expect($('touchpadHint').textContent).toBe('仅在 3D 展品详情页且无遮挡时可左右旋转')
    expect($('exhibitList').textContent).toBe('当前没有可展示的展品')
    expect($('tpointList').textContent).toBe('当前展品没有可触发的标注点')
    expect($('plusButtonList').textContent).toBe('当前展品没有 Plus 按钮')
    expect(commandButtons().every((b) => b.disabled)).toBe(true)
  })
})

describe('banner rules', () => {
  it('a notice stays on an observer; authorized or pending views replace it', () => {
    startPage()
    last().open()
    last().message(serviceState({ authorized: false, pending: false, control_state: 'observer' }))
    last().message({ type: 'notice', data: { level: 'error', message: '当前连接没有控制权' } })
    expect(banner()).toEqual(['当前连接没有控制权', 'warning'])
    last().message(serviceState({ authorized: false, pending: true, control_state: 'takeover_pending' }))
    expect(banner()).toEqual(['正在等待桌面端确认接管当前控制权...', 'warning'])
    last().message({ type: 'notice', data: { level: 'success', message: '桌面端已授权，当前设备可以开始遥控' } })
    expect(banner()).toEqual(['正在等待桌面端确认接管当前控制权...', 'warning'])
    last().message(serviceState(granted))
    expect(banner()).toEqual(['已获得控制权，但桌面端当前不在主展示页。', 'warning'])
    last().message(display({ routeControllable: true }))
    expect(banner()).toEqual(['当前设备已获得控制权，可以开始遥控。', 'plain'])
  })

  it('a stopping notice shows its text again once the close arrives', () => {
    startPage()
    last().open()
    last().message(serviceState({ authorized: false, pending: true, control_state: 'pending' }))
    last().message({ type: 'notice', data: { level: 'error', message: '桌面端拒绝了本次配对请求' } })
    expect(banner()).toEqual(['正在等待桌面端确认授权...', 'warning'])
    last().drop('桌面端拒绝了本次配对请求')
    expect(banner()).toEqual(['桌面端拒绝了本次配对请求', 'warning'])
    expect(chipTexts().slice(0, 2)).toEqual(['连接 离线', '控制 待确认'])
  })

  it('names with markup and frames that are not JSON leave plain text and a working page', () => {
    inControl({
      currentExhibit: { displayName: '<img src=x onerror=alert(1)>' },
      exhibits: Array.from({ length: 120 }, (_, i) => ({ id: i, displayName: `<b>${i}</b>` })),
    })
    last().message('{"type":')
    last().message({ type: 'mystery' })
    expect($('currentMeta').textContent).toBe('当前展品：<img src=x onerror=alert(1)>')
    expect(document.querySelector('img')).toBeNull()
    expect(listButtons('exhibitList')).toHaveLength(120)
    expect(listButtons('exhibitList')[5].querySelector('.item-title')!.textContent).toBe('<b>5</b>')
    expect(document.querySelector('#exhibitList b')).toBeNull()
  })
})

describe('lists and buttons', () => {
  it('titles, sub-lines, current look, and buttons enabled exactly while the gate is open', () => {
    inControl({
      currentExhibit: { id: 2, projectName: 'b' },
      exhibits: [
        { id: 1, projectName: 'a', displayName: '甲', type: 'm3d' },
        { id: '2', projectName: 'b', type: 'vd' },
      ],
      tpoints: [{ id: 'p1', label: '鼎耳' }],
      plusButtons: [{ index: 0 }],
    })
    expect(listButtons('exhibitList').map((b) => [b.textContent, b.classList.contains('current')])).toEqual([
      ['甲m3d', false],
      ['bvd', true],
    ])
    expect(listButtons('tpointList').map((b) => b.textContent)).toEqual(['鼎耳p1'])
    expect(listButtons('plusButtonList').map((b) => b.textContent)).toEqual(['按钮 1索引 1'])
    expect($('exhibitCountMeta').textContent).toBe('2 个展品')
    const all = () => [...commandButtons(), ...listButtons('exhibitList'), ...listButtons('tpointList'), ...listButtons('plusButtonList')]
    expect(all().every((b) => !b.disabled)).toBe(true)

    listButtons('exhibitList')[1].click()
    listButtons('tpointList')[0].click()
    listButtons('plusButtonList')[0].click()
    commandButtons()[1].click()
    expect(commands()).toEqual([
      { type: 'command', command_type: 'select_exhibit', payload: { exhibitId: '2', projectName: 'b' } },
      { type: 'command', command_type: 'activate_tpoint', payload: { pointId: 'p1' } },
      { type: 'command', command_type: 'activate_plus_button', payload: { index: 0, label: '' } },
      { type: 'command', command_type: 'next_exhibit', payload: {} },
    ])

    last().message(display({ routeControllable: false }))
    expect(all().every((b) => b.disabled)).toBe(true)
    for (const b of all()) b.click()
    page.sendCommand('next_exhibit', {})
    expect(commands()).toHaveLength(4)
  })
})

describe('heartbeat and reconnection', () => {
  it('a heartbeat every 5000 ms only while open', () => {
    startPage()
    vi.advanceTimersByTime(3 * HEARTBEAT_MS)
    expect(last().sent).toEqual([])
    last().open()
    vi.advanceTimersByTime(HEARTBEAT_MS - 1)
    expect(last().sent).toEqual([])
    vi.advanceTimersByTime(1)
    expect(last().sent).toEqual([{ type: 'heartbeat' }])
    vi.advanceTimersByTime(HEARTBEAT_MS)
    expect(last().sent).toHaveLength(2)
    const first = last()
    first.readyState = 2
    vi.advanceTimersByTime(HEARTBEAT_MS)
    expect(first.sent).toHaveLength(2)
  })

  it.each([['连接校验失败'], ['连接已超时断开'], ['配对请求已被新的连接替换'], ['']])(
    'close %j: a new attempt after 2000 ms, and again after each close',
    (reason) => {
      startPage()
      last().open()
      last().drop(reason)
      expect(banner()).toEqual(['正在连接桌面端服务...', 'warning'])
      vi.advanceTimersByTime(RECONNECT_MS - 1)
      expect(sockets).toHaveLength(1)
      vi.advanceTimersByTime(1)
      expect(sockets).toHaveLength(2)
      last().drop(reason)
      vi.advanceTimersByTime(RECONNECT_MS)
      expect(sockets).toHaveLength(3)
    },
  )

  it.each<[string, (s: FakeSocket) => void]>([
    ['a close reason 远控服务已停止', (s) => s.drop('远控服务已停止')],
    ['a close reason with 接管', (s) => s.drop('控制权已被新的设备接管')],
    [
      'a notice 桌面端已断开当前遥控连接 then a plain close',
      (s) => {
        s.message({ type: 'notice', data: { level: 'warn', message: '桌面端已断开当前遥控连接' } })
        s.drop('')
      },
    ],
    [
      'a notice 拒绝 then a close without a stop word',
      (s) => {
        s.message({ type: 'notice', data: { level: 'error', message: '桌面端拒绝了本次配对请求' } })
        s.drop('连接校验失败')
      },
    ],
  ])('%s stops reconnecting', (_name, end) => {
    startPage()
    last().open()
    end(last())
    vi.advanceTimersByTime(10 * RECONNECT_MS)
    expect(sockets).toHaveLength(1)
    expect(banner()[1]).toBe('warning')
    expect(banner()[0]).not.toBe('正在连接桌面端服务...')
  })

  it('"重连" clears the stop, closes the old socket, opens exactly one and stores the trimmed name', () => {
    startPage()
    last().open()
    last().message(serviceState(granted))
    const input = $('controllerName') as HTMLInputElement
    input.value = '  新名字  '
    ;($('reconnectBtn') as HTMLButtonElement).click()
    const old = sockets[0]
    expect(old.closed).toBe(true)
    expect(sockets).toHaveLength(2)
    expect(stored.get(NAME_STORAGE_KEY)).toBe('新名字')
    expect(last().url.endsWith('&name=%E6%96%B0%E5%90%8D%E5%AD%97')).toBe(true)
    expect(chipTexts()[0]).toBe('连接 离线')
    expect(chipTexts()[1]).toBe('控制 未授权')
    expect(banner()).toEqual(['正在连接桌面端服务...', 'warning'])
    old.drop('')
    vi.advanceTimersByTime(5 * RECONNECT_MS)
    expect(sockets).toHaveLength(2)

    last().open()
    last().drop('远控服务已停止')
    vi.advanceTimersByTime(5 * RECONNECT_MS)
    expect(sockets).toHaveLength(2)
    input.value = '   '
    ;($('reconnectBtn') as HTMLButtonElement).click()
    expect(sockets).toHaveLength(3)
    expect(stored.get(NAME_STORAGE_KEY)).toBe('手机遥控器')
    last().drop('')
    vi.advanceTimersByTime(RECONNECT_MS)
    expect(sockets).toHaveLength(4)
  })

  it('the name input commits on change; a refusing storage keeps the page working', () => {
    refuseStorage = true
    startPage()
    const input = $('controllerName') as HTMLInputElement
    expect(input.value).toBe('手机遥控器')
    input.value = ' Pixel '
    input.dispatchEvent(new Event('change'))
    ;($('reconnectBtn') as HTMLButtonElement).click()
    expect(last().url.endsWith('&name=Pixel')).toBe(true)
    refuseStorage = false
    input.dispatchEvent(new Event('change'))
    expect(stored.get(NAME_STORAGE_KEY)).toBe('Pixel')
    expect(sockets).toHaveLength(2)
  })

  it('unload stops the timers and closes the socket', () => {
    startPage()
    last().open()
    page.stop()
    expect(last().closed).toBe(true)
    vi.advanceTimersByTime(10 * HEARTBEAT_MS)
    expect(last().sent).toEqual([])
    expect(sockets).toHaveLength(1)
  })
})

describe('touchpad', () => {
  it('one drag per frame, summed and rounded; zero not sent; the last frame dropped on up', () => {
    inControl()
    expect($('touchpad').classList.contains('active')).toBe(true)
    expect($('touchpadHint').textContent).toBe('左右拖动即可旋转当前 3D 模型')
    pointer('pointerdown', 100)
    pointer('pointermove', 101.25)
    pointer('pointermove', 103.0005)
    expect(frames.size).toBe(1)
    runFrames()
    pointer('pointermove', 103.0001)
    runFrames()
    pointer('pointermove', 90)
    pointer('pointermove', 91, 2)
    runFrames()
    pointer('pointermove', 95)
    pointer('pointerup', 95)
    expect(frames.size).toBe(0)
    runFrames()
    expect(commands().map((m) => (m as { payload: unknown }).payload)).toEqual([{ dx: 3.001 }, { dx: -12 }])
  })

  it('a drag begun while the gate is closed sends nothing even when the gate opens', () => {
    startPage()
    last().open()
    last().message(serviceState(granted))
    pointer('pointerdown', 0)
    last().message(display({ routeControllable: true, touchpadEnabled: true }))
    pointer('pointermove', 50)
    runFrames()
    expect(commands()).toEqual([])
    pointer('pointerdown', 50)
    pointer('pointermove', 60)
    last().message(display({ touchpadEnabled: false }))
    runFrames()
    // The frame already requested goes through the command gate, which is still open.
    expect(commands().map((m) => (m as { payload: unknown }).payload)).toEqual([{ dx: 10 }])
    pointer('pointermove', 70)
    runFrames()
    expect(commands()).toHaveLength(1)
  })

  it.each(['pointercancel', 'lostpointercapture'])('%s drops the gathered movement', (type) => {
    inControl()
    pointer('pointerdown', 0)
    pointer('pointermove', 40)
    pointer(type, 40)
    runFrames()
    pointer('pointermove', 80)
    runFrames()
    expect(commands()).toEqual([])
  })
})
