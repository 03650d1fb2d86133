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
