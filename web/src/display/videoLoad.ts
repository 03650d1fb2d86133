// How long a clip's load may go on before it counts as failed. The limit is there so that a clip
// that never loads does not hold its exhibit; a slow load on a busy machine is not such a clip.
// So the time counts from the load's last sign of life (an event of the load, or a change of the
// element's ready state, network state or buffered end), and the time the page itself stood
// still (its timers firing late) is not charged to the clip. A load that keeps progressing still
// ends at the overall limit.

export const VIDEO_LOAD_IDLE_MS = 10000
export const VIDEO_LOAD_LIMIT_MS = 60000
export const VIDEO_LOAD_CHECK_MS = 1000

// Events that show a load moving.
export const VIDEO_LOAD_PROGRESS_EVENTS = ['loadstart', 'progress', 'suspend', 'durationchange', 'loadedmetadata', 'loadeddata', 'canplay'] as const

export interface LoadLimits {
  idleMs: number
  limitMs: number
  checkMs: number
}

const DEFAULT_LIMITS: LoadLimits = { idleMs: VIDEO_LOAD_IDLE_MS, limitMs: VIDEO_LOAD_LIMIT_MS, checkMs: VIDEO_LOAD_CHECK_MS }

// What the element shows of its load; any change counts as progress.
export function loadSigns(el: { readyState?: number; networkState?: number; buffered?: TimeRanges }): string {
  let end = 0
  try {
    const b = el.buffered
    if (b && b.length) end = b.end(b.length - 1)
  } catch {
    /* no buffered ranges yet */
  }
  return `${el.readyState ?? ''}/${el.networkState ?? ''}/${end}`
}

export function createLoadWatch(now: () => number, signs = '', limits: LoadLimits = DEFAULT_LIMITS) {
  let last = now()
  let idle = 0
  let total = 0
  return {
    progress(): void {
      idle = 0
    },
    // One check, with the element's signs at this moment: whether the load has run out of time.
    expired(current = signs): boolean {
      const t = now()
      // A check much later than asked means the page stood still; that time is not the clip's.
      const step = Math.min(Math.max(0, t - last), 2 * limits.checkMs)
      last = t
      idle += step
      total += step
      if (current !== signs) {
        signs = current
        idle = 0
      }
      return idle >= limits.idleMs || total >= limits.limitMs
    },
  }
}
