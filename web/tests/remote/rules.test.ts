import { describe, expect, it } from 'vitest'
import { DEFAULT_CONTROLLER_NAME, NAME_STORAGE_KEY, normalizeName, readStoredName, storeName } from '../../src/remote/controllerName'
import { roundDx } from '../../src/remote/drag'
import { canControl, canUseTouchpad } from '../../src/remote/gates'
import { exhibitEntries, plusButtonEntries, tpointEntries } from '../../src/remote/lists'
import { bannerRule, chips, countLine, currentLine, focusLine, modeLine, touchpadView } from '../../src/remote/renderModel'
import { buildSocketUrl } from '../../src/remote/socketUrl'
import { applyMessage, initialPageState, type Json, type PageState } from '../../src/remote/state'
import { shouldBlockReconnect } from '../../src/remote/stopWords'

function stateWith(over: Partial<PageState> = {}, display: Json = {}): PageState {
  const state = initialPageState()
  Object.assign(state, over)
  state.display = { ...state.display, ...display }
  return state
}

const granted = { authorized: true, pending: false, control_state: 'granted' }
const waiting = { authorized: false, pending: true, control_state: 'pending' }

describe('socket URL', () => {
  it.each([
    [
      'http:',
      '10.0.0.2:3902',
      'svc_a',
      'join_b',
      '手机 遥控',
      'ws://10.0.0.2:3902/remote/ws?service=svc_a&token=join_b&name=%E6%89%8B%E6%9C%BA+%E9%81%A5%E6%8E%A7',
    ],
    ['https:', 'show.local', 'svc', 'tok', 'a*-._b', 'wss://show.local/remote/ws?service=svc&token=tok&name=a*-._b'],
    ['http:', '127.0.0.1:80', '', '', "x&y=z/~'", 'ws://127.0.0.1:80/remote/ws?service=&token=&name=x%26y%3Dz%2F%7E%27'],
  ])('%s //%s → %s', (protocol, host, service, token, name, url) => {
    expect(buildSocketUrl({ protocol, host }, { service, token }, name)).toBe(url)
  })
})

describe('controller name', () => {
  it.each([
    ['  Pixel 8  ', 'Pixel 8'],
    ['   ', DEFAULT_CONTROLLER_NAME],
    ['', DEFAULT_CONTROLLER_NAME],
    ['a  b', 'a  b'],
  ])('%j → %j', (input, name) => expect(normalizeName(input)).toBe(name))

  it('reads and stores under its key; refused storage leaves the defaults', () => {
    const data = new Map<string, string>()
    const storage = () => ({ getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) })
    expect(readStoredName(storage)).toBe(DEFAULT_CONTROLLER_NAME)
    expect(storeName(storage, '  Tab  ')).toBe('Tab')
    expect(data.get(NAME_STORAGE_KEY)).toBe('Tab')
    expect(readStoredName(storage)).toBe('Tab')
    data.set(NAME_STORAGE_KEY, '')
    expect(readStoredName(storage)).toBe(DEFAULT_CONTROLLER_NAME)
    const refusing = () => ({
      getItem: () => {
        throw new Error('SecurityError')
      },
      setItem: () => {
        throw new Error('QuotaExceededError')
      },
    })
    expect(readStoredName(refusing)).toBe(DEFAULT_CONTROLLER_NAME)
    expect(storeName(refusing, ' x ')).toBe('x')
    const denied = () => {
      throw new Error('SecurityError')
    }
    expect(readStoredName(denied)).toBe(DEFAULT_CONTROLLER_NAME)
    expect(storeName(denied, '')).toBe(DEFAULT_CONTROLLER_NAME)
  })
})

describe('stop words', () => {
  it.each([
    ['桌面端拒绝了本次配对请求', true],
    ['控制权已被新的设备接管', true],
    ['桌面端已断开当前遥控连接', true],
    ['远控服务已停止', true],
    ['连接校验失败', false],
    ['连接已超时断开', false],
    ['配对请求已被新的连接替换', false],
    ['', false],
    [undefined, false],
  ])('%j stops: %s', (text, stops) => expect(shouldBlockReconnect(text)).toBe(stops))
})

describe('touchpad dx', () => {
  it.each([
    [1.2344, 1.234],
    [1.2346, 1.235],
    [0.0125, 0.013],
    [-0.0125, -0.012],
    [-0.0005, 0],
    [0.0004, 0],
    [0.0005, 0.001],
    [-3, -3],
    [NaN, 0],
  ])('%d → %d', (dx, sent) => {
    expect(roundDx(dx)).toBe(sent)
    expect(Object.is(roundDx(dx), -0)).toBe(false)
  })
})

describe('gates', () => {
  it.each<[string, Partial<PageState>, Json, boolean, boolean]>([
    ['in control on a controllable page', { connectionOpen: true, client: granted }, { routeControllable: true, touchpadEnabled: true }, true, true],
    ['touchpad not offered', { connectionOpen: true, client: granted }, { routeControllable: true }, true, false],
    ['socket closed', { connectionOpen: false, client: granted }, { routeControllable: true, touchpadEnabled: true }, false, false],
    ['waiting', { connectionOpen: true, client: waiting }, { routeControllable: true, touchpadEnabled: true }, false, false],
    ['page not controllable', { connectionOpen: true, client: granted }, { routeControllable: false, touchpadEnabled: true }, false, false],
    ['controllable given as a text', { connectionOpen: true, client: granted }, { routeControllable: 'true', touchpadEnabled: true }, false, false],
    ['authorized given as 1', { connectionOpen: true, client: { authorized: 1 } }, { routeControllable: true }, false, false],
  ])('%s', (_name, over, display, control, touchpad) => {
    const state = stateWith(over, display)
    expect(canControl(state)).toBe(control)
    expect(canUseTouchpad(state)).toBe(touchpad)
    expect(touchpadView(state).hint).toBe(touchpad ? '左右拖动即可旋转当前 3D 模型' : '仅在 3D 展品详情页且无遮挡时可左右旋转')
  })
})

describe('chips', () => {
  it.each<[string, Partial<PageState>, Json, string[]]>([
    ['initial', {}, {}, ['连接 离线:warning', '控制 未授权:plain', '页面 不可控:warning', '设备 --:plain', '端口 --:plain']],
    [
      'in control',
      { connectionOpen: true, client: granted, service: { device_name: '展厅<b>一号</b>', http_port: 3902 } },
      { routeControllable: true },
      ['连接 在线:ok', '控制 已授权:ok', '页面 可控:ok', '设备 展厅<b>一号</b>:plain', '端口 3902:plain'],
    ],
    [
      'waiting',
      { connectionOpen: true, client: waiting, service: { device_name: '', http_port: 0 } },
      {},
      ['连接 在线:ok', '控制 待确认:warning', '页面 不可控:warning', '设备 --:plain', '端口 --:plain'],
    ],
    [
      'lost socket keeps pending',
      { client: { authorized: false, pending: true } },
      {},
      ['连接 离线:warning', '控制 待确认:warning', '页面 不可控:warning', '设备 --:plain', '端口 --:plain'],
    ],
  ])('%s', (_name, over, display, expected) => {
    expect(chips(stateWith(over, display)).map((c) => `${c.text}:${c.look}`)).toEqual(expected)
  })
})

describe('banner rule', () => {
  it.each<[string, Partial<PageState>, Json, string | null, string | null]>([
    ['connecting', {}, {}, '正在连接桌面端服务...', 'warning'],
    ['stopped', { blockReconnect: true, disconnectReason: '远控服务已停止' }, {}, '远控服务已停止', 'warning'],
    ['in control, desktop elsewhere', { connectionOpen: true, client: granted }, {}, '已获得控制权，但桌面端当前不在主展示页。', 'warning'],
    ['in control', { connectionOpen: true, client: granted }, { routeControllable: true }, '当前设备已获得控制权，可以开始遥控。', 'plain'],
    ['waiting', { connectionOpen: true, client: waiting }, {}, '正在等待桌面端确认授权...', 'warning'],
    [
      'waiting for takeover',
      { connectionOpen: true, client: { ...waiting, control_state: 'takeover_pending' } },
      {},
      '正在等待桌面端确认接管当前控制权...',
      'warning',
    ],
    ['observer keeps the banner', { connectionOpen: true, client: { authorized: false, pending: false } }, {}, null, null],
    ['open before any view keeps the banner', { connectionOpen: true }, {}, null, null],
  ])('%s', (_name, over, display, text, look) => {
    const rule = bannerRule(stateWith(over, display))
    expect(rule?.text ?? null).toBe(text)
    expect(rule?.look ?? null).toBe(look)
  })
})

describe('lines', () => {
  it.each<[Json, string, string, string, string]>([
    [{}, '当前展品：未选择', '模式：--', '聚焦状态：未进入', '0 个展品'],
    [
      { currentExhibit: { id: 7, projectName: 'p', displayName: '青铜鼎' }, displayMode: 'detail', exhibits: [{}, {}] },
      '当前展品：青铜鼎',
      '模式：detail',
      '聚焦状态：未进入',
      '2 个展品',
    ],
    [
      { currentExhibit: { id: 7, projectName: 'p' }, focusMode: { active: true, name: '鼎耳' } },
      '当前展品：p',
      '模式：--',
      '聚焦状态：鼎耳',
      '0 个展品',
    ],
    [{ currentExhibit: { id: 7 }, focusMode: { active: true }, displayMode: '' }, '当前展品：7', '模式：--', '聚焦状态：已进入', '0 个展品'],
    [{ currentExhibit: {}, focusMode: { active: 'yes', name: 'x' }, exhibits: 'many' }, '当前展品：--', '模式：--', '聚焦状态：未进入', '0 个展品'],
  ])('%j', (display, current, mode, focus, count) => {
    const d = stateWith({}, display).display
    expect([currentLine(d), modeLine(d), focusLine(d), countLine(d)]).toEqual([current, mode, focus, count])
  })
})

describe('list entries', () => {
  it('exhibits: titles, sub-lines, the current look and the select payload', () => {
    const display = {
      currentExhibit: { id: '2', projectName: 'b' },
      exhibits: [
        { id: 1, projectName: 'a', displayName: '甲', type: 'm3d' },
        { id: 2, projectName: 'x', type: 'vd' },
        { projectName: 'b' },
        {},
        'junk',
      ],
    }
    expect(exhibitEntries(display)).toEqual([
      { title: '甲', sub: 'm3d', current: false, command: { type: 'select_exhibit', payload: { exhibitId: 1, projectName: 'a' } } },
      { title: 'x', sub: 'vd', current: true, command: { type: 'select_exhibit', payload: { exhibitId: 2, projectName: 'x' } } },
      { title: 'b', sub: '', current: true, command: { type: 'select_exhibit', payload: { exhibitId: null, projectName: 'b' } } },
      { title: '未命名展品', sub: '', current: false, command: { type: 'select_exhibit', payload: { exhibitId: null, projectName: '' } } },
      { title: '未命名展品', sub: '', current: false, command: { type: 'select_exhibit', payload: { exhibitId: null, projectName: '' } } },
    ])
    expect(exhibitEntries({ exhibits: [{ id: 1 }] })[0].current).toBe(false)
  })

  it('points: label, else name, else id; no pointId member without an id', () => {
    const entries = tpointEntries({ tpoints: [{ id: 'p1', label: '鼎耳', name: 'n' }, { id: 'p2', name: '足' }, { id: 'p3' }, { label: 'x' }] })
    expect(entries.map((e) => [e.title, e.sub, e.command.payload])).toEqual([
      ['鼎耳', 'p1', { pointId: 'p1' }],
      ['足', 'p2', { pointId: 'p2' }],
      ['p3', 'p3', { pointId: 'p3' }],
      ['x', '', {}],
    ])
  })

  it('Plus buttons: a button without label at index 0 is "按钮 1" with "索引 1"', () => {
    const entries = plusButtonEntries({ plusButtons: [{ index: 0 }, { index: 4, label: '说明' }, { label: '无索引' }, {}] })
    expect(entries.map((e) => [e.title, e.sub, e.command.payload])).toEqual([
      ['按钮 1', '索引 1', { index: 0, label: '' }],
      ['说明', '索引 5', { index: 4, label: '说明' }],
      ['无索引', '', { index: null, label: '无索引' }],
      ['按钮 --', '', { index: null, label: '' }],
    ])
  })
})

describe('messages', () => {
  it('display_state merges at the top level only', () => {
    const state = initialPageState()
    applyMessage(state, JSON.stringify({ type: 'display_state', data: { gallery: { open: true }, displayMode: 'detail' } }))
    applyMessage(state, JSON.stringify({ type: 'display_state', data: { displayMode: 'catalog' } }))
    expect(state.display.gallery).toEqual({ open: true })
    expect(state.display.displayMode).toBe('catalog')
    expect(state.display.exhibits).toEqual([])
    applyMessage(state, JSON.stringify({ type: 'display_state' }))
    applyMessage(state, JSON.stringify({ type: 'display_state', data: [1, 2] }))
    expect(state.display.displayMode).toBe('catalog')
  })

  it.each<[string, string, boolean, string, string]>([
    [
      'error notice with a stop word',
      JSON.stringify({ type: 'notice', data: { level: 'error', message: '桌面端拒绝了本次配对请求' } }),
      true,
      '桌面端拒绝了本次配对请求',
      'warning',
    ],
    [
      'warn notice',
      JSON.stringify({ type: 'notice', data: { level: 'warn', message: '连接已超时断开，请重新扫码进入' } }),
      false,
      '连接已超时断开，请重新扫码进入',
      'warning',
    ],
    [
      'success notice',
      JSON.stringify({ type: 'notice', data: { level: 'success', message: '桌面端已授权，当前设备可以开始遥控' } }),
      false,
      '桌面端已授权，当前设备可以开始遥控',
      'plain',
    ],
    ['notice without a message', JSON.stringify({ type: 'notice', data: { level: 'error', message: '' } }), false, '收到服务通知', 'warning'],
    ['notice without data', JSON.stringify({ type: 'notice' }), false, '收到服务通知', 'plain'],
  ])('%s', (_name, frame, blocks, text, look) => {
    const state = initialPageState()
    expect(applyMessage(state, frame)).toBe(true)
    expect(state.blockReconnect).toBe(blocks)
    expect(state.disconnectReason).toBe(blocks ? text : '')
    expect(state.banner).toEqual({ text, look })
  })

  it('service_state replaces both records; missing members leave none; bad frames change nothing', () => {
    const state = initialPageState()
    applyMessage(state, JSON.stringify({ type: 'service_state', data: { service: { device_name: 'A' }, client: waiting } }))
    expect(state.service).toEqual({ device_name: 'A' })
    expect(state.client).toEqual(waiting)
    applyMessage(state, JSON.stringify({ type: 'service_state', data: { client: granted } }))
    expect(state.service).toBeNull()
    const before = JSON.stringify(state)
    expect(applyMessage(state, '{not json')).toBe(false)
    expect(applyMessage(state, '42')).toBe(true)
    expect(applyMessage(state, JSON.stringify({ type: 'unknown', data: { client: null } }))).toBe(true)
    expect(JSON.stringify(state)).toBe(before)
  })
})
