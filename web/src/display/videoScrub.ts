// Scrubbing a sequence clip: a drag turns the clip frame by frame, a fast release keeps it turning
// with inertia, and autoplay resumes on the reached frame a moment after it came to rest.
import type { DisplayContext, VideoStateName } from './state'
import {
  CLICK_SUPPRESS_MS,
  FPS,
  MIN_INERTIA_SPEED,
  MOVE_THRESHOLD_PX,
  RESUME_DELAY_MS,
  dragFrame,
  dragVelocity,
  frameCountOf,
  frameTime,
  inertiaStep,
  releaseVelocity,
  wrapFrame,
} from './videoFrames'

export interface PointerLike {
  pointerId: number
  clientX: number
  clientY: number
  timeStamp: number
  button?: number
  target?: EventTarget | null
}

export interface ScrubHost {
  activeElement(): HTMLVideoElement | null
  setState(next: VideoStateName): void
  /** The clip being shown, '' when there is none. */
  mainUrl(): string
  /** Autoplay again from the reached frame. */
  resume(): void
}

export function createVideoScrub(ctx: DisplayContext, host: ScrubHost) {
  const { state } = ctx
  const { activeElement, setState } = host
  const raf = (cb: FrameRequestCallback) => requestAnimationFrame(cb)
  const p = {
    frame: 0,
    frameCount: 0,
    dragging: false,
    pointerId: null as number | null,
    startX: 0,
    startY: 0,
    startFrame: 0,
    lastX: 0,
    lastTime: 0,
    moved: false,
    velocity: 0,
    pendingSeek: null as number | null,
    seekFrame: 0,
    inertiaFrame: 0,
    inertiaPrev: 0,
    inertiaActive: false,
    resumeTimer: null as ReturnType<typeof setTimeout> | null,
    clickSuppressedUntil: 0,
  }

  const mode = () => state.videoConfig.mode

  function clearResume(): void {
    if (p.resumeTimer !== null) clearTimeout(p.resumeTimer)
    p.resumeTimer = null
  }

  function cancelSeek(): void {
    if (p.seekFrame) cancelAnimationFrame(p.seekFrame)
    p.seekFrame = 0
    p.pendingSeek = null
  }

  function stopInertia(keepVelocity = false): void {
    if (p.inertiaFrame) cancelAnimationFrame(p.inertiaFrame)
    p.inertiaFrame = 0
    p.inertiaActive = false
    p.inertiaPrev = 0
    if (!keepVelocity) p.velocity = 0
  }

  function resetDrag(): void {
    p.dragging = false
    p.pointerId = null
    p.startX = p.startY = p.startFrame = p.lastX = p.lastTime = 0
    p.moved = false
    p.clickSuppressedUntil = 0
  }

  function measure(el: HTMLVideoElement | null = activeElement()): void {
    if (!el) return
    p.frameCount = frameCountOf(el.duration)
    p.frame = wrapFrame(FPS * (el.currentTime || 0), p.frameCount)
  }

  // Seeking, coalesced to one per animation frame.
  function requestSeek(frame: number, immediate = false): void {
    p.pendingSeek = wrapFrame(frame, p.frameCount)
    if (immediate) {
      if (p.seekFrame) cancelAnimationFrame(p.seekFrame)
      p.seekFrame = 0
      applySeek(true)
    } else if (!p.seekFrame) {
      p.seekFrame = raf(() => {
        p.seekFrame = 0
        applySeek(false)
      })
    }
  }

  function applySeek(immediate: boolean): void {
    const el = activeElement()
    if (p.pendingSeek === null || !el || el.readyState < 1) return
    const target = p.pendingSeek
    p.pendingSeek = null
    const t = frameTime(target, p.frameCount, el.duration)
    try {
      if (immediate || Math.abs(el.currentTime - t) > 1 / 120) el.currentTime = t
    } catch {
      /* not seekable */
    }
    p.frame = wrapFrame(target, p.frameCount)
  }

  function snap(): void {
    requestSeek(wrapFrame(Math.round(p.frame), p.frameCount), true)
  }

  function armResume(): void {
    clearResume()
    if (mode() !== 'sequence' || !host.mainUrl()) return
    p.resumeTimer = setTimeout(() => {
      p.resumeTimer = null
      host.resume()
    }, RESUME_DELAY_MS)
  }

  function inertiaTick(now: number): void {
    p.inertiaFrame = 0
    if (!activeElement() || p.dragging) return stopInertia()
    const dt = p.inertiaPrev ? (now - p.inertiaPrev) / 1000 : 0
    p.inertiaPrev = now
    const next = inertiaStep(p.frame, p.velocity, dt, p.frameCount)
    p.frame = next.frame
    requestSeek(p.frame)
    p.velocity = next.velocity
    if (Math.abs(p.velocity) < MIN_INERTIA_SPEED) {
      snap()
      stopInertia()
      armResume()
    } else p.inertiaFrame = raf(inertiaTick)
  }

  function onPointerDown(e: PointerLike): void {
    if (mode() !== 'sequence') return
    const el = activeElement()
    if (!el || !state.videoShown || el.readyState < 1 || !(el.duration > 0) || !Number.isFinite(el.duration)) return
    clearResume()
    stopInertia()
    cancelSeek()
    el.pause()
    measure(el)
    p.dragging = true
    setState('sequence_dragging')
    p.pointerId = e.pointerId
    p.startX = p.lastX = e.clientX
    p.startY = e.clientY
    p.lastTime = e.timeStamp
    p.startFrame = p.frame
    p.velocity = 0
    p.moved = false
    try {
      el.setPointerCapture?.(e.pointerId)
    } catch {
      /* capture refused */
    }
  }

  function onPointerMove(e: PointerLike): void {
    if (mode() !== 'sequence' || !p.dragging || e.pointerId !== p.pointerId || p.frameCount <= 0) return
    p.frame = dragFrame(p.startFrame, e.clientX - p.startX, p.frameCount)
    if (Math.abs(e.clientX - p.startX) > MOVE_THRESHOLD_PX || Math.abs(e.clientY - p.startY) > MOVE_THRESHOLD_PX) p.moved = true
    requestSeek(p.frame)
    const dt = e.timeStamp - p.lastTime
    if (dt > 0) {
      p.velocity = dragVelocity(p.velocity, e.clientX - p.lastX, dt, p.frameCount)
      p.lastX = e.clientX
      p.lastTime = e.timeStamp
    }
  }

  function onPointerUp(e: PointerLike): void {
    if (mode() !== 'sequence' || !p.dragging || e.pointerId !== p.pointerId) return
    try {
      activeElement()?.releasePointerCapture?.(e.pointerId)
    } catch {
      /* not captured */
    }
    p.dragging = false
    p.pointerId = null
    p.velocity = releaseVelocity(p.velocity, e.timeStamp - p.lastTime)
    p.clickSuppressedUntil = p.moved ? e.timeStamp + CLICK_SUPPRESS_MS : 0
    p.moved = false
    p.lastX = p.lastTime = 0
    if (Math.abs(p.velocity) < MIN_INERTIA_SPEED) {
      snap()
      stopInertia()
      armResume()
      setState('sequence_dragging')
    } else {
      stopInertia(true)
      p.inertiaActive = true
      setState('sequence_inertia')
      p.inertiaFrame = raf(inertiaTick)
    }
  }

  return {
    /** The drag and playback values, for tests and diagnostics. */
    playback: p,
    measure,
    clearResume,
    cancelSeek,
    stopInertia,
    resetDrag,
    onPointerDown,
    onPointerMove,
    onPointerUp,
  }
}
