// Frame maths of a scrubbed video exhibit: 30 frames a second, frame indexes wrapping around,
// 720 px of drag for one turn through the clip, and the speed that carries on after release.

export const FPS = 30
export const PX_PER_TURN = 720
export const MIN_INERTIA_SPEED = 6
export const RELEASE_STALE_MS = 120
export const CLICK_SUPPRESS_MS = 180
export const RESUME_DELAY_MS = 800
export const MOVE_THRESHOLD_PX = 10

export const frameCountOf = (duration: number) => (Number.isFinite(duration) && duration > 0 ? Math.max(1, Math.round(FPS * duration)) : 0)

export function wrapFrame(f: number, count: number): number {
  if (!count) return 0
  return ((f % count) + count) % count
}

export function frameTime(f: number, count: number, duration: number): number {
  if (!(duration > 0)) return 0
  return Math.min(wrapFrame(f, count) / FPS, duration - 1 / 120)
}

/** The frame under the pointer during a drag. */
export const dragFrame = (startFrame: number, dx: number, count: number) => wrapFrame(startFrame + dx * (count / PX_PER_TURN), count)

/** The smoothed drag speed in frames per second after a move of dx px in dt ms. */
export function dragVelocity(previous: number, dx: number, dtMs: number, count: number): number {
  if (!(dtMs > 0)) return previous
  return 0.35 * previous + 0.65 * (((dx * (count / PX_PER_TURN)) / dtMs) * 1000)
}

/** The speed kept at release: none after a pause of 120 ms, else decayed by the pause. */
export function releaseVelocity(velocity: number, sinceLastMoveMs: number): number {
  if (sinceLastMoveMs >= RELEASE_STALE_MS) return 0
  return velocity * Math.exp(-18 * (sinceLastMoveMs / 1000))
}

/** One inertia step of dt seconds: the new frame and speed. */
export function inertiaStep(frame: number, velocity: number, dt: number, count: number): { frame: number; velocity: number } {
  return { frame: wrapFrame(frame + velocity * dt, count), velocity: velocity * Math.exp(-4.8 * dt) }
}
