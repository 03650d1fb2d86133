// Texts and looks of the phone page's chips, banner and lines, from the held state alone.
import { canUseTouchpad } from './gates'
import { isObject } from '../shared/base'
import { shownText, type Banner, type Json, type Look, type PageState } from './state'

export interface Chip {
  text: string
  look: Look
}

export const CONNECTING_TEXT = '正在连接桌面端服务...'
export const TOUCHPAD_ON_HINT = '左右拖动即可旋转当前 3D 模型'
export const TOUCHPAD_OFF_HINT = '仅在 3D 展品详情页且无遮挡时可左右旋转'

export function chips(state: PageState): Chip[] {
  const client = state.client
  const service = state.service
  const port = service ? service.http_port : undefined
  return [
    state.connectionOpen ? { text: '连接 在线', look: 'ok' } : { text: '连接 离线', look: 'warning' },
    client?.authorized === true
      ? { text: '控制 已授权', look: 'ok' }
      : client?.pending === true
        ? { text: '控制 待确认', look: 'warning' }
        : { text: '控制 未授权', look: 'plain' },
    state.display.routeControllable === true ? { text: '页面 可控', look: 'ok' } : { text: '页面 不可控', look: 'warning' },
    { text: `设备 ${shownText(service?.device_name) || '--'}`, look: 'plain' },
    { text: `端口 ${port === 0 ? '--' : shownText(port) || '--'}`, look: 'plain' },
  ]
}

/** The banner the state calls for, or null when the banner keeps its text and look. */
export function bannerRule(state: PageState): Banner | null {
  if (!state.connectionOpen) {
    return { text: state.blockReconnect ? state.disconnectReason : CONNECTING_TEXT, look: 'warning' }
  }
  const client = state.client
  if (client?.authorized === true) {
    return state.display.routeControllable === true
      ? { text: '当前设备已获得控制权，可以开始遥控。', look: 'plain' }
      : { text: '已获得控制权，但桌面端当前不在主展示页。', look: 'warning' }
  }
  if (client?.pending === true) {
    const takeover = client.control_state === 'takeover_pending'
    return { text: takeover ? '正在等待桌面端确认接管当前控制权...' : '正在等待桌面端确认授权...', look: 'warning' }
  }
  return null
}

export function currentLine(display: Json): string {
  const current = display.currentExhibit
  if (!isObject(current)) return '当前展品：未选择'
  const name = shownText(current.displayName) || shownText(current.projectName) || shownText(current.id) || '--'
  return `当前展品：${name}`
}

export function modeLine(display: Json): string {
  return `模式：${shownText(display.displayMode) || '--'}`
}

export function focusLine(display: Json): string {
  const focus = display.focusMode
  if (!isObject(focus) || focus.active !== true) return '聚焦状态：未进入'
  return `聚焦状态：${shownText(focus.name) || '已进入'}`
}

export function entriesOf(display: Json, key: string): unknown[] {
  const list = display[key]
  return Array.isArray(list) ? list : []
}

export function countLine(display: Json): string {
  return `${entriesOf(display, 'exhibits').length} 个展品`
}

export function touchpadView(state: PageState): { active: boolean; hint: string } {
  const active = canUseTouchpad(state)
  return { active, hint: active ? TOUCHPAD_ON_HINT : TOUCHPAD_OFF_HINT }
}
