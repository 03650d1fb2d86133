// Video exhibits: two full-window slots so that one clip replaces another without a black frame,
// and the play states of the four modes, including scrubbing by drag with inertia.
import { part, type DisplayContext, type VideoStateName } from './state'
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
import { VIDEO_LOAD_CHECK_MS, VIDEO_LOAD_PROGRESS_EVENTS, createLoadWatch, loadSigns } from './videoLoad'

const LOOPING_STATES = new Set<VideoStateName>(['loop_playing', 'standby_looping', 'sequence_autoplay'])

export interface ShowOptions {
  loop?: boolean
  autoplay?: boolean
  startTime?: number
  playbackRate?: number
  requireData?: boolean
}

export interface PointerLike {
  pointerId: number
  clientX: number
  clientY: number
  timeStamp: number
  button?: number
  target?: EventTarget | null
}

export function useExhibitVideo(ctx: DisplayContext, elements: () => (HTMLVideoElement | null)[]) {
  const { state } = ctx
  const remembered: string[] = ['', '']
  const raf = (cb: FrameRequestCallback) => requestAnimationFrame(cb)
  let mainUrl = ''
  let standbyUrl = ''
  let loadToken = 0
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
  const isVideoExhibit = () => state.currentType === 'vd'
  const activeElement = () => elements()[state.activeSlot] ?? null

  function setState(next: VideoStateName): void {
    state.videoState = next
    const loop = isVideoExhibit() && LOOPING_STATES.has(next)
    for (const el of elements()) if (el) el.loop = loop
  }

  function clearSlot(i: number): void {
    state.videoSlots[i].visible = false
    state.videoSlots[i].src = ''
    remembered[i] = ''
    const el = elements()[i]
    if (!el) return
    try {
      el.pause()
      el.playbackRate = 1
      el.loop = false
      el.removeAttribute('src')
      el.querySelector('source')?.removeAttribute('src')
      el.load()
      el.currentTime = 0
    } catch {
      /* a detached element */
    }
  }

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

  // Resolves once the clip is ready, or quietly once a newer request took over (the caller checks
  // its token); fails on a media error or a load that stopped progressing (see videoLoad).
  function waitReady(el: HTMLVideoElement, requireData: boolean, current: () => boolean): Promise<void> {
    const ready = () => el.readyState >= (requireData ? 2 : 1) && Number.isFinite(el.duration)
    if (ready()) return Promise.resolve()
    return new Promise((resolve, reject) => {
      const watch = createLoadWatch(Date.now, loadSigns(el))
      const done = (error?: Error) => {
        clearInterval(timer)
        el.removeEventListener('loadedmetadata', check)
        el.removeEventListener('loadeddata', check)
        el.removeEventListener('error', failed)
        for (const name of VIDEO_LOAD_PROGRESS_EVENTS) el.removeEventListener(name, moved)
        if (error) reject(error)
        else resolve()
      }
      const check = () => ready() && done()
      const moved = () => watch.progress()
      const failed = () => done(new Error('视频加载失败'))
      const timer = setInterval(() => {
        if (ready() || !current()) done()
        else if (watch.expired(loadSigns(el))) done(new Error('视频加载超时'))
      }, VIDEO_LOAD_CHECK_MS)
      el.addEventListener('loadedmetadata', check)
      el.addEventListener('loadeddata', check)
      el.addEventListener('error', failed)
      for (const name of VIDEO_LOAD_PROGRESS_EVENTS) el.addEventListener(name, moved)
    })
  }

  async function showVideo(url: string, o: ShowOptions = {}): Promise<HTMLVideoElement | null> {
    const src = (url ?? '').trim()
    const token = ++loadToken
    if (!src) {
      state.videoShown = false
      clearSlot(0)
      clearSlot(1)
      return null
    }
    const active = state.activeSlot
    const activeSlot = state.videoSlots[active]
    const target = activeSlot.visible && activeSlot.src && activeSlot.src !== src ? 1 - active : active
    state.videoSlots[target].src = src
    state.videoSlots[target].visible = true
    state.videoShown = true
    await ctx.tick()
    const el = elements()[target]
    if (!el || token !== loadToken) return null
    el.pause()
    el.loop = !!o.loop
    el.playbackRate = o.playbackRate ?? 1
    el.muted = state.videoConfig.muted
    el.volume = state.videoConfig.muted ? 0 : Math.min(1, Math.max(0, state.videoConfig.volume / 100))
    if (remembered[target] !== src) {
      remembered[target] = src
      el.load()
    }
    // A clip that cannot load is logged once: its play refusal that follows is the same fault.
    let loadFailed = false
    try {
      await waitReady(el, o.requireData !== false, () => token === loadToken)
    } catch (error) {
      loadFailed = true
      if (token === loadToken) console.error('[gpu_mode] 展品视频加载失败:', error)
    }
    if (token !== loadToken) return null
    part(ctx, 'loop').extendForClip(el.duration)
    try {
      const t = o.startTime ?? 0
      el.currentTime = Number.isFinite(t) && t >= 0 ? t : 0
    } catch {
      /* not seekable yet */
    }
    if (target !== state.activeSlot) {
      const former = state.activeSlot
      state.activeSlot = target
      await ctx.tick()
      if (elements()[former] && elements()[former] !== el) clearSlot(former)
    }
    if (mode() === 'sequence') measure(el)
    if (o.autoplay) {
      try {
        await el.play()
      } catch (error) {
        if (token === loadToken && !loadFailed) console.error('[gpu_mode] 展品视频播放失败:', error)
      }
      if (token !== loadToken) return null
    } else el.pause()
    return el
  }

  function measure(el: HTMLVideoElement | null = activeElement()): void {
    if (!el) return
    p.frameCount = frameCountOf(el.duration)
    p.frame = wrapFrame(FPS * (el.currentTime || 0), p.frameCount)
  }

  function enter(next: VideoStateName, restart = true): void {
    switch (next) {
      case 'click_waiting':
        setState(next)
        void showVideo(mainUrl, { loop: false, autoplay: false, startTime: 0 })
        break
      case 'click_playing':
      case 'standby_body_playing':
        setState(next)
        void showVideo(mainUrl, { loop: false, autoplay: true, startTime: 0 })
        break
      case 'standby_looping':
        setState(next)
        void showVideo(standbyUrl || mainUrl, { loop: true, autoplay: true, startTime: 0 })
        break
      case 'sequence_autoplay': {
        if (!mainUrl) return
        clearResume()
        stopInertia()
        p.dragging = false
        setState(next)
        const start = restart ? 0 : frameTime(p.frame, p.frameCount, activeElement()?.duration ?? 0)
        void showVideo(mainUrl, { loop: true, autoplay: true, playbackRate: 1, startTime: start }).then((el) => el && measure(el))
        break
      }
      default:
        setState(next)
    }
  }

  function startVideoExhibit(main: string, standby: string): void {
    mainUrl = (main ?? '').trim()
    standbyUrl = (standby ?? '').trim()
    clearResume()
    cancelSeek()
    stopInertia()
    resetDrag()
    p.frame = p.frameCount = 0
    if (!mainUrl) return stopVideoExhibit()
    switch (mode()) {
      case 'click':
        return enter('click_waiting')
      case 'standby':
        return enter('standby_looping')
      case 'sequence':
        p.frame = 0
        return enter('sequence_autoplay')
      default:
        setState('loop_playing')
        void showVideo(mainUrl, { loop: true, autoplay: true, startTime: 0 })
    }
  }

  function stopVideoExhibit(): void {
    loadToken++
    ctx.parts.loop?.forgetClip()
    clearResume()
    cancelSeek()
    stopInertia()
    setState('idle')
    mainUrl = standbyUrl = ''
    resetDrag()
    p.velocity = 0
    p.frame = p.frameCount = 0
    state.activeSlot = 0
    clearSlot(0)
    clearSlot(1)
    state.videoShown = false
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
    if (mode() !== 'sequence' || !mainUrl) return
    p.resumeTimer = setTimeout(() => {
      p.resumeTimer = null
      enter('sequence_autoplay', false)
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

  function sceneTouched(): void {
    part(ctx, 'loop').interrupt()
  }

  function onClick(e: { timeStamp: number }): void {
    sceneTouched()
    if (!isVideoExhibit() || e.timeStamp < p.clickSuppressedUntil) return
    if (mode() === 'click' && state.videoState === 'click_waiting') enter('click_playing')
    else if (mode() === 'standby' && state.videoState === 'standby_looping') enter('standby_body_playing')
  }

  function onEnded(): void {
    if (!isVideoExhibit()) return
    if (state.videoState === 'click_playing') enter('click_waiting')
    else if (state.videoState === 'standby_body_playing') enter('standby_looping')
  }

  function onLoadedMetadata(): void {
    if (mode() === 'sequence') measure()
  }

  function onPointerDown(e: PointerLike): void {
    sceneTouched()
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
    startVideoExhibit,
    stopVideoExhibit,
    showVideo,
    events: { onClick, onEnded, onLoadedMetadata, onPointerDown, onPointerMove, onPointerUp },
    /** The drag and playback values, for tests and diagnostics. */
    playback: p,
  }
}

export type ExhibitVideo = ReturnType<typeof useExhibitVideo>
