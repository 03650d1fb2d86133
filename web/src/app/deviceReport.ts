// The device status report: once at start, every 120 s, and one retry 10 s after a failed first try.
import { invoke } from '../bridge'

export const REPORT_INTERVAL_MS = 120_000
export const REPORT_RETRY_MS = 10_000

export class DeviceReporter {
  private inFlight = false
  private interval: ReturnType<typeof setInterval> | null = null
  private retry: ReturnType<typeof setTimeout> | null = null
  private stopped = false

  constructor(
    private readonly enabled: () => boolean,
    private readonly send: () => Promise<unknown> = () => invoke('report_device_telemetry', { forceRefresh: false }),
  ) {}

  /** One attempt; true when it counts as successful (an attempt meeting a running call does). */
  async attempt(): Promise<boolean> {
    if (!this.enabled()) return false
    if (this.inFlight) return true
    this.inFlight = true
    try {
      await this.send()
      return true
    } catch (error) {
      console.warn('[App] 设备状态上报失败:', error)
      return false
    } finally {
      this.inFlight = false
    }
  }

  /** Starts the 120-second cycle (replacing a running one). */
  startInterval(): void {
    this.clearInterval()
    this.stopped = false
    if (!this.enabled()) return
    this.interval = setInterval(() => void this.attempt(), REPORT_INTERVAL_MS)
  }

  /** The first attempt; a failure schedules exactly one more attempt, which is not retried. */
  async firstAttempt(): Promise<void> {
    if (!this.enabled()) return
    const ok = await this.attempt()
    if (ok || this.stopped) return
    this.clearRetry()
    this.retry = setTimeout(() => {
      this.retry = null
      void this.attempt()
    }, REPORT_RETRY_MS)
  }

  stop(): void {
    this.stopped = true
    this.clearInterval()
    this.clearRetry()
  }

  private clearInterval(): void {
    if (this.interval !== null) clearInterval(this.interval)
    this.interval = null
  }

  private clearRetry(): void {
    if (this.retry !== null) clearTimeout(this.retry)
    this.retry = null
  }
}
