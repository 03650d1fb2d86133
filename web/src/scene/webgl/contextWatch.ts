// The WebGL context can be lost (driver reset, GPU memory pressure) and given back; the canvas's
// own events say when. Pointer and wheel input ask for a frame, so the visitor's hand on the
// model is drawn even while the next model loads.
export interface ContextWatchHooks {
  lost: () => void
  restored: () => void
  requestFrame: () => void
}

// Returns the function that stops watching.
export function watchContext(el: HTMLCanvasElement, hooks: ContextWatchHooks): () => void {
  const listeners: [string, EventListener][] = []
  const lost: EventListener = (e) => {
    e.preventDefault()
    hooks.lost()
  }
  const restored: EventListener = () => hooks.restored()
  const request: EventListener = () => hooks.requestFrame()
  el.addEventListener('webglcontextlost', lost)
  el.addEventListener('webglcontextrestored', restored)
  listeners.push(['webglcontextlost', lost], ['webglcontextrestored', restored])
  for (const type of ['pointermove', 'wheel']) {
    el.addEventListener(type, request, { passive: true })
    listeners.push([type, request])
  }
  return () => {
    for (const [type, fn] of listeners.splice(0)) el.removeEventListener(type, fn)
  }
}
