// The phone page's behaviour: one socket at a time, heartbeats while open, a reconnect 2 s after
// each close unless the service said the phone must stay away, the command gates and the touchpad.
import type { RemoteBootstrap } from './bootstrap'
import { normalizeName, readStoredName, storeName, type StorageSource } from './controllerName'
import { roundDx } from './drag'
import { canControl, canUseTouchpad } from './gates'
import type { ListCommand } from './lists'
import { buildSocketUrl, type PageLocation } from './socketUrl'
import { applyMessage, dropAuthorization, initialPageState, noteStopText, type Json, type PageState } from './state'
import { findElements, renderPage, type PageElements } from './view'

export const HEARTBEAT_MS = 5000
export const RECONNECT_MS = 2000

/** The part of a browser WebSocket the page uses. */
export interface SocketLike {
  readonly readyState: number
  onopen: ((event: Event) => void) | null
  onmessage: ((event: MessageEvent) => void) | null
  onclose: ((event: CloseEvent) => void) | null
  onerror: ((event: Event) => void) | null
  send(data: string): void
  close(): void
}

export interface PageEnv {
  document: Document
  location: PageLocation
  bootstrap: RemoteBootstrap
  storage: StorageSource
  createSocket: (url: string) => SocketLike
  requestFrame: (callback: () => void) => number
  cancelFrame: (id: number) => void
}

const OPEN = 1

export class RemotePage {
  readonly state: PageState = initialPageState()
  private readonly els: PageElements
  private ws: SocketLike | null = null
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null
  private heartbeatTimer: ReturnType<typeof setInterval> | null = null
  private readonly drag = { active: false, lastX: 0, queuedDx: 0, rafId: 0 }

  constructor(private readonly env: PageEnv) {
    this.els = findElements(env.document)
    this.els.controllerName.value = readStoredName(env.storage)
    this.els.controllerName.addEventListener('change', () => storeName(env.storage, this.els.controllerName.value))
    this.els.reconnectBtn.addEventListener('click', () => this.reconnectNow())
    for (const button of this.els.commandButtons) {
      button.addEventListener('click', () => this.sendCommand(button.dataset.command ?? '', {}))
    }
    this.bindTouchpad()
  }

  start(): void {
    this.render()
    this.connect()
  }

  /** Page unload: no timer, no socket left behind. */
  stop(): void {
    this.cancelReconnect()
    this.stopHeartbeat()
    this.endDrag()
    const socket = this.ws
    this.ws = null
    if (socket) this.closeQuietly(socket)
  }

  reconnectNow(): void {
    storeName(this.env.storage, this.els.controllerName.value)
    this.state.blockReconnect = false
    this.state.disconnectReason = ''
    this.connect()
  }

  connect(): void {
    this.cancelReconnect()
    this.stopHeartbeat()
    const old = this.ws
    if (old) {
      // The replaced socket is forgotten at once; its later events are ignored.
      this.ws = null
      this.closeQuietly(old)
      dropAuthorization(this.state)
      this.render()
    }
    const name = normalizeName(this.els.controllerName.value)
    const socket = this.env.createSocket(buildSocketUrl(this.env.location, this.env.bootstrap, name))
    this.ws = socket
    socket.onopen = () => {
      if (this.ws !== socket) return
      this.state.connectionOpen = true
      this.state.disconnectReason = ''
      this.startHeartbeat()
      this.render()
    }
    socket.onmessage = (event) => {
      if (this.ws !== socket) return
      if (typeof event.data === 'string' && applyMessage(this.state, event.data)) this.render()
    }
    socket.onclose = (event) => {
      if (this.ws !== socket) return
      this.ws = null
      dropAuthorization(this.state)
      noteStopText(this.state, event.reason ?? '')
      this.render()
      this.scheduleReconnect()
    }
    // An error is always followed by a close, which does the work.
    socket.onerror = () => {}
  }

  sendCommand(commandType: string, payload: Json): boolean {
    if (!commandType || !canControl(this.state)) return false
    return this.send({ type: 'command', command_type: commandType, payload })
  }

  private send(message: Json): boolean {
    const socket = this.ws
    if (!socket || !this.state.connectionOpen || socket.readyState !== OPEN) return false
    socket.send(JSON.stringify(message))
    return true
  }

  private render(): void {
    renderPage(this.els, this.state, (command: ListCommand) => this.sendCommand(command.type, command.payload))
  }

  private scheduleReconnect(): void {
    this.cancelReconnect()
    if (this.state.blockReconnect) return
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null
      this.connect()
    }, RECONNECT_MS)
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer)
    this.reconnectTimer = null
  }

  private startHeartbeat(): void {
    this.stopHeartbeat()
    this.heartbeatTimer = setInterval(() => this.send({ type: 'heartbeat' }), HEARTBEAT_MS)
  }

  private stopHeartbeat(): void {
    if (this.heartbeatTimer !== null) clearInterval(this.heartbeatTimer)
    this.heartbeatTimer = null
  }

  private closeQuietly(socket: SocketLike): void {
    socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null
    try {
      socket.close()
    } catch {
      // A socket that cannot close is forgotten all the same.
    }
  }

  private bindTouchpad(): void {
    const pad = this.els.touchpad
    const drag = this.drag
    pad.addEventListener('pointerdown', (event) => {
      if (!canUseTouchpad(this.state)) return
      drag.active = true
      drag.lastX = event.clientX
      try {
        pad.setPointerCapture?.(event.pointerId)
      } catch {
        // Without capture the drag ends where the finger leaves the pad.
      }
    })
    pad.addEventListener('pointermove', (event) => {
      if (!drag.active || !canUseTouchpad(this.state)) return
      drag.queuedDx += event.clientX - drag.lastX
      drag.lastX = event.clientX
      if (!drag.rafId) drag.rafId = this.env.requestFrame(() => this.flushDrag())
    })
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
      pad.addEventListener(type, () => this.endDrag())
    }
  }

  private flushDrag(): void {
    const drag = this.drag
    drag.rafId = 0
    const dx = roundDx(drag.queuedDx)
    drag.queuedDx = 0
    if (dx !== 0) this.sendCommand('touchpad_drag', { dx })
  }

  private endDrag(): void {
    const drag = this.drag
    drag.active = false
    drag.queuedDx = 0
    if (drag.rafId) this.env.cancelFrame(drag.rafId)
    drag.rafId = 0
  }
}
