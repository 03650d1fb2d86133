import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DeviceReporter, REPORT_INTERVAL_MS, REPORT_RETRY_MS } from '../../src/app/deviceReport'

describe('DeviceReporter', () => {
  let outcomes: ('ok' | 'fail' | 'hang')[]
  let sent: number
  let release: (() => void) | null

  const send = () => {
    sent++
    const outcome = outcomes.shift() ?? 'ok'
    if (outcome === 'fail') return Promise.reject('设备状态上报任务执行失败: timeout')
    if (outcome === 'hang') return new Promise<void>((r) => (release = r))
    return Promise.resolve({ success: true })
  }

  beforeEach(() => {
    vi.useFakeTimers()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    outcomes = []
    sent = 0
    release = null
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  async function startReporter(enabled = true) {
    const reporter = new DeviceReporter(() => enabled, send)
    reporter.startInterval()
    await reporter.firstAttempt()
    return reporter
  }

  it.each<[string, ('ok' | 'fail')[], number[]]>([
    // [case, outcomes in order, reports sent at 0 s, 10 s, 120 s, 240 s]
    ['a successful first report waits for the interval', ['ok'], [1, 1, 2, 3]],
    ['a failed first report is retried once after 10 s', ['fail'], [1, 2, 3, 4]],
    ['a failed retry is not retried again', ['fail', 'fail', 'ok'], [1, 2, 3, 4]],
    ['failed periodic reports only wait for the next tick', ['ok', 'fail', 'fail'], [1, 1, 2, 3]],
  ])('%s', async (_name, plan, expected) => {
    outcomes = [...plan]
    const reporter = await startReporter()
    const seen = [sent]
    await vi.advanceTimersByTimeAsync(REPORT_RETRY_MS)
    seen.push(sent)
    await vi.advanceTimersByTimeAsync(REPORT_INTERVAL_MS - REPORT_RETRY_MS)
    seen.push(sent)
    await vi.advanceTimersByTimeAsync(REPORT_INTERVAL_MS)
    seen.push(sent)
    expect(seen).toEqual(expected)
    reporter.stop()
  })

  it('logs a failed report as a warning', async () => {
    outcomes = ['fail']
    await startReporter()
    expect(console.warn).toHaveBeenCalledWith('[App] 设备状态上报失败:', '设备状态上报任务执行失败: timeout')
  })

  it('skips a tick that meets a running report and counts it as success', async () => {
    outcomes = ['ok', 'hang']
    const reporter = await startReporter()
    await vi.advanceTimersByTimeAsync(REPORT_INTERVAL_MS)
    expect(sent).toBe(2)
    expect(await reporter.attempt()).toBe(true)
    await vi.advanceTimersByTimeAsync(REPORT_INTERVAL_MS)
    expect(sent).toBe(2)
    release?.()
    await vi.advanceTimersByTimeAsync(REPORT_INTERVAL_MS)
    expect(sent).toBe(3)
    reporter.stop()
  })

  it('does nothing when disabled and stops every timer on stop', async () => {
    const idle = await startReporter(false)
    await vi.advanceTimersByTimeAsync(3 * REPORT_INTERVAL_MS)
    expect(sent).toBe(0)
    expect(await idle.attempt()).toBe(false)

    outcomes = ['fail']
    const reporter = await startReporter()
    reporter.stop()
    await vi.advanceTimersByTimeAsync(3 * REPORT_INTERVAL_MS)
    expect(sent).toBe(1)
  })

  it('schedules no retry when stopped while the first report runs', async () => {
    outcomes = ['hang']
    const reporter = new DeviceReporter(
      () => true,
      () => {
        sent++
        return new Promise((_, reject) => (release = () => reject('offline')))
      },
    )
    reporter.startInterval()
    const first = reporter.firstAttempt()
    reporter.stop()
    release?.()
    await first
    await vi.advanceTimersByTimeAsync(3 * REPORT_INTERVAL_MS)
    expect(sent).toBe(1)
  })
})
