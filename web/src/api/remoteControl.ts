// Commands answered by the native remote-control service. None of them catches.
import { invoke } from '../bridge'
import type { RemoteControlStatus, RemoteDisplayState } from './types'

export function getRemoteControlStatus(): Promise<RemoteControlStatus> {
  return invoke<RemoteControlStatus>('get_remote_control_status')
}

export function publishRemoteDisplayState(state: RemoteDisplayState): Promise<RemoteControlStatus> {
  return invoke<RemoteControlStatus>('publish_remote_display_state', { state })
}

export function startRemoteControlService(): Promise<RemoteControlStatus> {
  return invoke<RemoteControlStatus>('start_remote_control_service')
}

export function stopRemoteControlService(): Promise<RemoteControlStatus> {
  return invoke<RemoteControlStatus>('stop_remote_control_service')
}

export function disconnectRemoteController(): Promise<RemoteControlStatus> {
  return invoke<RemoteControlStatus>('disconnect_remote_controller')
}

/** The answer is the service's status; it arrives unchecked, the caller reads it defensively. */
export function approveRemoteControlRequest(requestId: string): Promise<unknown> {
  return invoke<unknown>('approve_remote_control_request', { requestId })
}

export function rejectRemoteControlRequest(requestId: string): Promise<unknown> {
  return invoke<unknown>('reject_remote_control_request', { requestId })
}
