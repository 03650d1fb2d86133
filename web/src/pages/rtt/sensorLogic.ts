// The sensor test page's rules, kept apart from the markup so they can be checked without a device.

export const DEBUG_CONSOLE_NAME = 'eruda'

/** A sensor value as shown: fixed decimals, "null" when the event has no value. */
export function sensorText(value: number | null | undefined, decimals: number): string {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(decimals) : 'null'
}

/** A random value in [min, max) as text with fixed decimals (cut, not rounded, so max is never shown). */
export function randomText(min: number, max: number, decimals: number, random: () => number = Math.random): string {
  const scale = 10 ** decimals
  return (Math.floor((min + random() * (max - min)) * scale) / scale).toFixed(decimals)
}

/** True where the sensor APIs are allowed: https, or a page on localhost. */
export function isSecureForSensors(protocol: string, hostname: string): boolean {
  return protocol.startsWith('https') || hostname === 'localhost'
}

type PermissionHolder = { requestPermission?: () => Promise<string> }

export function permissionRequester(eventType: unknown): (() => Promise<string>) | null {
  const holder = eventType as PermissionHolder | undefined
  return holder && typeof holder.requestPermission === 'function' ? holder.requestPermission.bind(holder) : null
}

export function errorStack(error: unknown): string {
  if (error instanceof Error) return error.stack || String(error)
  return String(error)
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message
  return String(error)
}
