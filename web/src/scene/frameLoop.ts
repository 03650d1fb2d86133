// The frame loop both scenes run: one animation frame at a time, each step told the seconds
// since the last one, at most a tenth (a tab that slept does not jump its clips and camera).
export function createFrameLoop(step: (dt: number, now: number) => void) {
  let running = false
  let frame = 0
  let last = 0

  function tick(now: number): void {
    if (!running) return
    frame = requestAnimationFrame(tick)
    const dt = Math.min(0.1, Math.max(0, (now - last) / 1000))
    last = now
    step(dt, now)
  }

  return {
    start(): void {
      running = true
      last = performance.now()
      frame = requestAnimationFrame(tick)
    },
    stop(): void {
      running = false
      cancelAnimationFrame(frame)
    },
  }
}
