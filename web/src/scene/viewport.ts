// Viewport size shared by both display paths: the canvas's parent (else the canvas), with the
// window's size standing in for zero, each at least 1.
export function viewportSize(canvas: HTMLCanvasElement): { width: number; height: number } {
  const box = canvas.parentElement ?? canvas
  const pick = (v: number | undefined, fallback: number | undefined) => Math.max(1, Math.round(v || fallback || 1))
  const win = typeof window === 'undefined' ? undefined : window
  return { width: pick(box.clientWidth, win?.innerWidth), height: pick(box.clientHeight, win?.innerHeight) }
}
