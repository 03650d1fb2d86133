import { getCurrentInstance, onBeforeUnmount } from 'vue'

export const AUTOSAVE_DELAY_MS = 700

/**
 * Settings pages save by themselves a moment after the last change: `schedule` after each change,
 * `flush` to save a pending change now. Leaving the page saves a pending change instead of losing it.
 */
export function useAutosave(save: () => unknown, delay = AUTOSAVE_DELAY_MS) {
  let timer: ReturnType<typeof setTimeout> | null = null

  function cancel(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  function schedule(): void {
    cancel()
    timer = setTimeout(() => {
      timer = null
      void save()
    }, delay)
  }

  async function flush(): Promise<void> {
    if (timer === null) return
    cancel()
    await save()
  }

  if (getCurrentInstance()) onBeforeUnmount(() => void flush())
  return { schedule, flush, cancel, isPending: () => timer !== null }
}
