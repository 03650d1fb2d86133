// The texts of the pairing dialog. A takeover also names the phone that holds control now, with its
// address: a newcomer that took the controller's name must not look like that phone coming back.
import type { PendingPairingRequest, RemoteControllerInfo } from '../api/types'

export type ControllerSeen = Pick<RemoteControllerInfo, 'controller_name' | 'controller_ip'>

export function pairingHeading(request: PendingPairingRequest | null): string {
  const name = request?.controller_name || '新的设备'
  return request?.takeover ? `${name} 请求接管当前遥控` : `${name} 请求连接遥控`
}

export function pairingExplanation(request: PendingPairingRequest | null): string {
  return request?.takeover
    ? '允许后，当前已连接的控制端会被立即断开，新设备获得控制权。'
    : '允许后，手机端会获得当前展柜的操作权限，可直接切换展品并触发标注点 / Plus 按钮。'
}

/** The controller line of a takeover, null when there is none to show. */
export function controllerLine(request: PendingPairingRequest | null, controller: ControllerSeen | null): string | null {
  if (!request?.takeover || !controller) return null
  const known = controller.controller_ip !== '' && request.controller_ip !== ''
  const hint = known ? (controller.controller_ip === request.controller_ip ? '（同一地址）' : '（不同地址）') : ''
  return `当前控制端：${controller.controller_name || '未知设备'} · IP：${controller.controller_ip || '未知'}${hint}`
}
