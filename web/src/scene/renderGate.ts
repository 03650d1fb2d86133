// When the frame loop draws. While an exhibit's model loads, drawing the whole post-processing
// chain on every animation frame takes the time the load needs (the file's parsing, the texture
// decoding and upload share the page's thread and the GPU), so until the newest load settles the
// loop draws only when something asks for it (a resize, a new environment map, the visitor's
// hand on the camera), and at most every ON_DEMAND_INTERVAL_MS. The first frame after the load is
// drawn at once, and from then on every frame again.

export const ON_DEMAND_INTERVAL_MS = 100

export type RenderGateMode = 'full' | 'onDemand'

export interface RenderGate {
  // A load starts; the answer is handed back to `endLoad` when it settles.
  beginLoad(): number
  // A load settled (shown, overtaken or failed). Only the newest one ends the on-demand spell.
  endLoad(load: number): void
  // The load's promise, with the on-demand spell around it.
  during<T>(load: Promise<T>): Promise<T>
  // Something changed that should be drawn even while a load runs.
  request(): void
  // Asked once per animation frame: draw this frame?
  shouldRender(now: number): boolean
  // Resolves once no load runs and the frame after the last load has been drawn: work that may
  // wait (a neighbour's preload) starts then, not during a switch's load or its first frame.
  settled(): Promise<void>
  readonly mode: RenderGateMode
}

export function createRenderGate(intervalMs = ON_DEMAND_INTERVAL_MS): RenderGate {
  let newest = 0
  let loading = false
  let requested = false
  let lastDrawn = -Infinity
  // A full frame has been drawn since the last load ended.
  let drawnSinceLoad = true
  let waiting: (() => void)[] = []

  function beginLoad(): number {
    loading = true
    drawnSinceLoad = false
    return ++newest
  }
  function endLoad(load: number): void {
    if (load !== newest || !loading) return
    loading = false
    // The model (or, after a failure, the previous one) is drawn on the next frame.
    requested = true
  }

  return {
    beginLoad,
    endLoad,
    async during(work) {
      const load = beginLoad()
      try {
        return await work
      } finally {
        endLoad(load)
      }
    },
    request() {
      requested = true
    },
    shouldRender(now) {
      if (!loading) {
        // Called before this frame draws: the one that showed the load's result is done.
        if (drawnSinceLoad && waiting.length) {
          const ready = waiting
          waiting = []
          for (const resolve of ready) resolve()
        }
        drawnSinceLoad = true
        requested = false
        lastDrawn = now
        return true
      }
      if (!requested || now - lastDrawn < intervalMs) return false
      requested = false
      lastDrawn = now
      return true
    },
    settled() {
      return new Promise<void>((resolve) => waiting.push(resolve))
    },
    get mode() {
      return loading ? 'onDemand' : 'full'
    },
  }
}
