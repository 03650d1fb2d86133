// The video exhibit's two full-window slots: a new clip loads into the hidden one and takes over
// once it is ready, so that one clip replaces another without a black frame.
import { part, type DisplayContext } from './state'
import { VIDEO_LOAD_CHECK_MS, VIDEO_LOAD_PROGRESS_EVENTS, createLoadWatch, loadSigns } from './videoLoad'

export interface ShowOptions {
  loop?: boolean
  autoplay?: boolean
  startTime?: number
  playbackRate?: number
  requireData?: boolean
}

/**
 * `placed` is called once a shown clip is ready and in front, before it plays. A newer
 * `showVideo` (or `cancelLoads`) makes a load under way stale: it then answers null.
 */
export function createVideoSlots(ctx: DisplayContext, elements: () => (HTMLVideoElement | null)[], placed: (el: HTMLVideoElement) => void) {
  const { state } = ctx
  const remembered: string[] = ['', '']
  let loadToken = 0
  const activeElement = () => elements()[state.activeSlot] ?? null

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
    placed(el)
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

  return {
    showVideo,
    clearSlot,
    activeElement,
    cancelLoads: () => void loadToken++,
  }
}
