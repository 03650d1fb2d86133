// Checks on the remote-control event payloads: a malformed payload is ignored, never half-applied.
import { isObject } from '../shared/base'
import type { PendingPairingRequest, RemoteControlStatus } from '../api/types'
import type { ControllerSeen } from './pairingDialog'

export const MALFORMED = Symbol('malformed')

/** A pairing request, null for an empty payload, MALFORMED for anything else. */
export function readPairingRequest(value: unknown): PendingPairingRequest | null | typeof MALFORMED {
  if (value === null || value === undefined || value === '') return null
  if (!isObject(value)) return MALFORMED
  if (Object.keys(value).length === 0) return null
  if (typeof value.request_id !== 'string') return MALFORMED
  const text = (v: unknown) => (typeof v === 'string' ? v : '')
  return {
    request_id: value.request_id,
    controller_name: text(value.controller_name),
    controller_ip: text(value.controller_ip),
    connected_at: text(value.connected_at),
    created_at: text(value.created_at),
    takeover: value.takeover === true,
  }
}

/** The name and address of the current controller; null when there is none or it is no object. */
export function readController(value: unknown): ControllerSeen | null {
  if (!isObject(value)) return null
  const text = (v: unknown) => (typeof v === 'string' ? v : '')
  return { controller_name: text(value.controller_name), controller_ip: text(value.controller_ip) }
}

/** A status with its pending request checked, or MALFORMED. */
export function readStatus(
  value: unknown,
): { status: RemoteControlStatus; pending: PendingPairingRequest | null; controller: ControllerSeen | null } | typeof MALFORMED {
  if (!isObject(value)) return MALFORMED
  const pending = readPairingRequest(value.pending_request)
  if (pending === MALFORMED) return MALFORMED
  return { status: value as unknown as RemoteControlStatus, pending, controller: readController(value.current_controller) }
}
