// The auto loop: walks through the loop exhibits on a timer. A video exhibit moves the loop on
// too: after the longer of the loop time and one pass of its clip when it plays by itself, after
// the loop time when it waits for a touch.
import { catalogueShown, part, type DisplayContext } from './state'
import { loopDelayMs, loopPositions, loopTarget, sideMenuItemOf } from './navigation'

export function useAutoLoop(ctx: DisplayContext) {
  const { state } = ctx
  let timer: ReturnType<typeof setTimeout> | null = null
  let armedAt = 0
  let armedDelay = 0
  // Length of the shown video exhibit's clip once known, in ms.
  let clipMs = 0
  const playsByItself = () => state.currentType === 'vd' && (state.videoConfig.mode === 'loop' || state.videoConfig.mode === 'sequence')

  const enoughExhibits = () => loopPositions(state.exhibits).length >= 2

  function clear(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  function set(delay: number): void {
    clear()
    armedAt = Date.now()
    armedDelay = delay
    timer = setTimeout(step, delay)
  }

  function armNext(): void {
    clear()
    if (!state.autoLoopActive || state.editorMode || !enoughExhibits()) return
    set(Math.max(loopDelayMs(state.loop.loopTime), playsByItself() ? clipMs : 0))
  }

  /** A video exhibit's clip length became known: the step waits for one pass of it. */
  function extendForClip(durationSeconds: number): void {
    if (!playsByItself() || !(durationSeconds > 0) || !Number.isFinite(durationSeconds)) return
    clipMs = Math.round(durationSeconds * 1000)
    if (timer === null) return
    const wanted = Math.max(armedDelay, clipMs)
    if (wanted <= armedDelay) return
    const left = wanted - (Date.now() - armedAt)
    if (timer !== null) clearTimeout(timer)
    armedDelay = wanted
    timer = setTimeout(step, Math.max(0, left))
  }

  function step(): void {
    timer = null
    if (!state.autoLoopActive || !state.exhibits.length) return
    const target = loopTarget(state.exhibits, state.currentIndex, catalogueShown(state))
    const entry = state.exhibits[target]
    if (!entry) return
    void part(ctx, 'nav').showExhibit({ item: sideMenuItemOf(entry), index: target, automated: true })
  }

  function start({ silent = false } = {}): void {
    if (state.editorMode || state.autoLoopActive) return
    if (!enoughExhibits()) {
      if (!silent) ctx.toasts.info('至少需要两个参与循环播放的展品才能循环播放')
      return
    }
    state.autoLoopActive = true
    armNext()
  }

  function stop(): void {
    state.autoLoopActive = false
    clear()
  }

  return {
    start,
    stop,
    toggle: () => (state.autoLoopActive ? stop() : start()),
    interrupt: () => state.autoLoopActive && stop(),
    armNext,
    extendForClip,
    forgetClip: () => void (clipMs = 0),
    get pending() {
      return timer !== null
    },
  }
}

export type AutoLoop = ReturnType<typeof useAutoLoop>
