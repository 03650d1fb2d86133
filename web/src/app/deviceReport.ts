// The device status report: once at start, every 120 s, and one retry 10 s after a failed first try.
// Without a report address (setting device_report_url) the report is off: one info line at start,
// then silence instead of a warning every cycle.
import { reportDeviceTelemetry } from '../api/diagnostics'
import { getSetting } from '../api/core'

export const REPORT_INTERVAL_MS = 120_000
export const REPORT_RETRY_MS = 10_000
export const REPORT_URL_SETTING = 'device_report_url'
export const REPORT_OFF_MESSAGE = '[App] 未配置设备上报地址 (device_report_url)，设备状态上报已关闭'

/** True unless the report address is known to be unset; a failed read leaves the report on. */
export async function reportAddressConfigured(): Promise<boolean> {
  try {
    const url = await getSetting(REPORT_URL_SETTING)
    return typeof url === 'string' && url.trim() !== ''
  } catch {
    return true
  }
}

export class DeviceReporter {
  private inFlight = false
  private interval: ReturnType<typeof setInterval> | null = null
  private retry: ReturnType<typeof setTimeout> | null = null
  private stopped = false
  private off = false

  constructor(
    private readonly enabled: () => boolean,
    private readonly send: () => Promise<unknown> = () => reportDeviceTelemetry(false),
    private readonly configured: () => Promise<boolean> = reportAddressConfigured,
  ) {}

  /** Reads once whether a report address is set; without one the reporter stays off. */
  async prepare(): Promise<void> {
    if (!this.enabled()) return
    if (await this.configured()) return
    this.off = true
    console.info(REPORT_OFF_MESSAGE)
  }

  /** One attempt; true when it counts as successful (an attempt meeting a running call does). */
  async attempt(): Promise<boolean> {
    if (!this.enabled() || this.off) return false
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
    if (!this.enabled() || this.off) return
    this.interval = setInterval(() => void this.attempt(), REPORT_INTERVAL_MS)
  }

  /** The first attempt; a failure schedules exactly one more attempt, which is not retried. */
  async firstAttempt(): Promise<void> {
    if (!this.enabled() || this.off) return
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
