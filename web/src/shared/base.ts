// Ground-floor helpers of the page: no imports, used by every floor above.

/** A JSON-like object: not null, not an array. */
export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** `value` within [min, max]; NaN stays NaN, and when min > max the result is max. */
export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value))
}

/** Runs at most `max` of the works given to it at a time; the rest wait their turn. */
export function concurrencyLimit(max: number) {
  let running = 0
  const waiting: (() => void)[] = []
  async function slot<T>(work: () => Promise<T>): Promise<T> {
    if (running >= max) await new Promise<void>((resolve) => waiting.push(resolve))
    running++
    try {
      return await work()
    } finally {
      running--
      waiting.shift()?.()
    }
  }
  return Object.assign(slot, { running: () => running })
}
