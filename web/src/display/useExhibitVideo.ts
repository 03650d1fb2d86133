// Video exhibits: the play states of the four modes, over two full-window slots (videoSlots) so
// that one clip replaces another without a black frame, and scrubbing by drag (videoScrub).
import { part, type DisplayContext, type VideoStateName } from './state'
import { createVideoScrub, type PointerLike } from './videoScrub'
import { frameTime } from './videoFrames'
import { createVideoSlots } from './videoSlots'

export type { PointerLike } from './videoScrub'
export type { ShowOptions } from './videoSlots'

const LOOPING_STATES = new Set<VideoStateName>(['loop_playing', 'standby_looping', 'sequence_autoplay'])

export function useExhibitVideo(ctx: DisplayContext, elements: () => (HTMLVideoElement | null)[]) {
  const { state } = ctx
  let mainUrl = ''
  let standbyUrl = ''
  const mode = () => state.videoConfig.mode
  const isVideoExhibit = () => state.currentType === 'vd'
  const slots = createVideoSlots(ctx, elements, (el) => {
    if (mode() === 'sequence') measure(el)
  })
  const { showVideo, clearSlot, activeElement } = slots
  const scrub = createVideoScrub(ctx, { activeElement, setState, mainUrl: () => mainUrl, resume: () => enter('sequence_autoplay', false) })
  const { clearResume, cancelSeek, stopInertia, resetDrag, measure } = scrub
  const p = scrub.playback

  function setState(next: VideoStateName): void {
    state.videoState = next
    const loop = isVideoExhibit() && LOOPING_STATES.has(next)
    for (const el of elements()) if (el) el.loop = loop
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
    slots.cancelLoads()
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
    scrub.onPointerDown(e)
  }

  return {
    startVideoExhibit,
    stopVideoExhibit,
    showVideo,
    events: { onClick, onEnded, onLoadedMetadata, onPointerDown, onPointerMove: scrub.onPointerMove, onPointerUp: scrub.onPointerUp },
    /** The drag and playback values, for tests and diagnostics. */
    playback: p,
  }
}

export type ExhibitVideo = ReturnType<typeof useExhibitVideo>
