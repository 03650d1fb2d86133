// What the phone page holds, and how each message of the service changes it.
import { isObject } from '../shared/base'
import { shouldBlockReconnect } from './stopWords'

export type Json = Record<string, unknown>
export type Look = 'ok' | 'warning' | 'plain'

export interface Banner {
  text: string
  look: Look
}

export interface PageState {
  connectionOpen: boolean
  blockReconnect: boolean
  disconnectReason: string
  /** The last `RemoteControlStatus` received. */
  service: Json | null
  /** The last `ClientSessionView` received. */
  client: Json | null
  display: Json
  banner: Banner
}

export const NOTICE_FALLBACK = '收到服务通知'
export const PREPARING_TEXT = '正在准备连接...'

export function initialDisplayState(): Json {
  return {
    routeControllable: false,
    exhibits: [],
    tpoints: [],
    plusButtons: [],
    focusMode: { active: false },
    gallery: { open: false, available: false, index: 0, total: 0 },
    autoLoop: { active: false },
    backgroundMusic: { available: false, playing: false },
    contact: { available: false, open: false },
    intro: { available: false, visible: false },
    touchpadEnabled: false,
  }
}

export function initialPageState(): PageState {
  return {
    connectionOpen: false,
    blockReconnect: false,
    disconnectReason: '',
    service: null,
    client: null,
    display: initialDisplayState(),
    banner: { text: PREPARING_TEXT, look: 'plain' },
  }
}

/** A text the page shows: texts as they are, finite numbers written out, anything else empty. */
export function shownText(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return ''
}

/** The socket went away: a held view keeps its other members but no longer counts as authorized. */
export function dropAuthorization(state: PageState): void {
  state.connectionOpen = false
  if (state.client) state.client = { ...state.client, authorized: false }
}

/** Tests a close reason or a notice text; the first stopping text is kept as the reason. */
export function noteStopText(state: PageState, text: string): void {
  if (!state.blockReconnect && shouldBlockReconnect(text)) {
    state.blockReconnect = true
    state.disconnectReason = text
  }
}

/** Applies one frame of the service; false when the frame is not JSON (nothing to render). */
export function applyMessage(state: PageState, frame: string): boolean {
  let message: unknown
  try {
    message = JSON.parse(frame)
  } catch {
    return false
  }
  if (!isObject(message)) return true
  const data = message.data
  switch (message.type) {
    case 'display_state':
      // Top-level merge: a member present replaces the held value whole; absent ones stay.
      if (isObject(data)) state.display = { ...state.display, ...data }
      break
    case 'service_state':
      state.service = isObject(data) && isObject(data.service) ? data.service : null
      state.client = isObject(data) && isObject(data.client) ? data.client : null
      break
    case 'notice': {
      const body = isObject(data) ? data : {}
      const text = typeof body.message === 'string' && body.message ? body.message : NOTICE_FALLBACK
      if (shouldBlockReconnect(text)) {
        state.blockReconnect = true
        state.disconnectReason = text
      }
      state.banner = { text, look: body.level === 'error' || body.level === 'warn' ? 'warning' : 'plain' }
      break
    }
  }
  return true
}
