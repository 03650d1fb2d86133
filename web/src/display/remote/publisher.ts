// Publishing the display state: debounced by 120 ms, nothing sent when the text equals the last one
// that went out, and a failed publication tried again after 1 s, doubling up to 30 s, until one
// succeeds or a newer state goes out.
export const PUBLISH_DEBOUNCE_MS = 120
export const RETRY_FIRST_MS = 1000
export const RETRY_MAX_MS = 30000

export interface PublisherOptions {
  build(): unknown
  send(state: unknown): Promise<unknown>
}

export function createPublisher({ build, send }: PublisherOptions) {
  let timer: ReturnType<typeof setTimeout> | null = null
  let retryTimer: ReturnType<typeof setTimeout> | null = null
  let retryDelay = RETRY_FIRST_MS
  let failing = false
  let lastText = ''
  let sending = false
  let again = false
  let disposed = false

  const clearRetry = () => {
    if (retryTimer !== null) clearTimeout(retryTimer)
    retryTimer = null
  }

  async function publishNow(): Promise<void> {
    if (disposed) return
    if (sending) return void (again = true)
    const state = build()
    const text = JSON.stringify(state)
    clearRetry()
    if (text === lastText) {
      retryDelay = RETRY_FIRST_MS
      failing = false
      return
    }
    sending = true
    try {
      await send(state)
      lastText = text
      failing = false
      retryDelay = RETRY_FIRST_MS
    } catch (error) {
      if (!failing) console.error('[gpu_mode] 发布远控状态失败:', error)
      failing = true
      if (!disposed) {
        retryTimer = setTimeout(() => {
          retryTimer = null
          void publishNow()
        }, retryDelay)
        retryDelay = Math.min(RETRY_MAX_MS, retryDelay * 2)
      }
    } finally {
      sending = false
    }
    if (again) {
      again = false
      await publishNow()
    }
  }

  function schedule(): void {
    if (disposed) return
    if (timer !== null) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      void publishNow()
    }, PUBLISH_DEBOUNCE_MS)
  }

  function dispose(): void {
    disposed = true
    if (timer !== null) clearTimeout(timer)
    timer = null
    clearRetry()
    lastText = ''
  }

  return { schedule, publishNow, dispose }
}
