import { describe, expect, it } from 'vitest'
import { controllerLine, pairingExplanation, pairingHeading } from '../../src/app/pairingDialog'
import { readStatus } from '../../src/app/remotePayloads'
import type { PendingPairingRequest } from '../../src/api/types'

const request = (over: Partial<PendingPairingRequest> = {}): PendingPairingRequest => ({
  request_id: 'pair_1',
  controller_name: '展厅手机',
  controller_ip: '192.168.1.20',
  connected_at: '',
  created_at: '',
  takeover: true,
  ...over,
})
const holder = { controller_name: '展厅手机', controller_ip: '192.168.1.10' }

describe('pairing dialog texts', () => {
  it('keeps the heading and explanation of a request', () => {
    expect(pairingHeading(request({ controller_name: '' }))).toBe('新的设备 请求接管当前遥控')
    expect(pairingHeading(request({ takeover: false }))).toBe('展厅手机 请求连接遥控')
    expect(pairingExplanation(request())).toBe('允许后，当前已连接的控制端会被立即断开，新设备获得控制权。')
  })

  it.each([
    ['a newcomer with the controller name', request(), holder, '当前控制端：展厅手机 · IP：192.168.1.10（不同地址）'],
    ['the controller coming back', request({ controller_ip: '192.168.1.10' }), holder, '当前控制端：展厅手机 · IP：192.168.1.10（同一地址）'],
    ['an unknown address', request({ controller_ip: '' }), holder, '当前控制端：展厅手机 · IP：192.168.1.10'],
    ['a controller without name or address', request(), { controller_name: '', controller_ip: '' }, '当前控制端：未知设备 · IP：未知'],
    ['no takeover', request({ takeover: false }), holder, null],
    ['no controller known', request(), null, null],
  ])('names the current controller for %s', (_, req, ctl, line) => {
    expect(controllerLine(req, ctl)).toBe(line)
  })

  it('reads the controller from a status, null when it is not an object', () => {
    const read = readStatus({ pending_request: null, current_controller: { controller_name: 'A', controller_ip: 5 } })
    expect(read).toMatchObject({ controller: { controller_name: 'A', controller_ip: '' } })
    const none = readStatus({ pending_request: null, current_controller: 'x' })
    expect(none).toMatchObject({ controller: null })
  })
})
