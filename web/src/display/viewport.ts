// The viewport in page units, for drawing over the scene: the scene container's client size, else
// the canvas's, else a bounding box (the container's, the canvas's or the window's) undone from the
// page scale; each rounded and at least 1.
export function pageViewport(canvas: HTMLCanvasElement | null | undefined, pageScale: number): { width: number; height: number } {
  const container = canvas?.parentElement ?? null
  const pick = (el: HTMLElement | null | undefined, key: 'clientWidth' | 'clientHeight') => (el ? el[key] : 0) || 0
  let width = pick(container, 'clientWidth') || pick(canvas, 'clientWidth')
  let height = pick(container, 'clientHeight') || pick(canvas, 'clientHeight')
  if (!width || !height) {
    const box = (container ?? canvas)?.getBoundingClientRect?.()
    const scale = pageScale > 0 ? pageScale : 1
    const bw = box?.width || (typeof window === 'undefined' ? 1 : window.innerWidth)
    const bh = box?.height || (typeof window === 'undefined' ? 1 : window.innerHeight)
    width ||= bw / scale
    height ||= bh / scale
  }
  return { width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)) }
}
