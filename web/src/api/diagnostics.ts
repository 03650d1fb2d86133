// Commands answered by the native diagnostics module: the log file and the device report.
// None of them catches.
import { invoke } from '../bridge'
import type { IncomingLogEntry } from './types'

export function writeLogsBatch(entries: IncomingLogEntry[]): Promise<null> {
  return invoke<null>('write_logs_batch', { entries })
}

export function reportDeviceTelemetry(forceRefresh = false): Promise<unknown> {
  return invoke<unknown>('report_device_telemetry', { forceRefresh })
}
