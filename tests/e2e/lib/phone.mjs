// A phone of the LAN remote control for the end-to-end tests, on loopback only.
import { randomBytes } from 'node:crypto'
import { createConnection } from 'node:net'

// A bare WebSocket client (Node 20 has none): masked text frames out; text and close frames in.
// `from` is the phone's own loopback address (Linux routes all of 127/8 locally). Heartbeats go out
// every 5 s as from the phone page: the service drops a phone silent for 16 s, which a slow test
// step on a busy machine outlasts.
export function connectPhone(port, query, { from = '127.0.0.1' } = {}) {
  return new Promise((resolve, reject) => {
    const sock = createConnection({ host: '127.0.0.1', port, localAddress: from })
    let buf = Buffer.alloc(0)
    let upgraded = false
    let beat = null
    const phone = {
      messages: [],
      close: null,
      send(obj) {
        const data = Buffer.from(JSON.stringify(obj))
        const mask = randomBytes(4)
        const head =
          data.length < 126 ? Buffer.from([0x81, 0x80 | data.length]) : Buffer.from([0x81, 0x80 | 126, data.length >> 8, data.length & 0xff])
        const body = Buffer.from(data.map((b, i) => b ^ mask[i % 4]))
        sock.write(Buffer.concat([head, mask, body]))
      },
      end: () => {
        clearInterval(beat)
        sock.destroy()
      },
    }
    sock.on('close', () => clearInterval(beat))
    sock.on('connect', () =>
      sock.write(
        `GET /remote/ws?${query} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      ),
    )
    sock.on('error', reject)
    sock.on('data', (d) => {
      buf = Buffer.concat([buf, d])
      if (!upgraded) {
        const end = buf.indexOf('\r\n\r\n')
        if (end < 0) return
        const head = buf.subarray(0, end).toString()
        if (!head.startsWith('HTTP/1.1 101')) return reject(new Error(head))
        upgraded = true
        buf = buf.subarray(end + 4)
        beat = setInterval(() => sock.writable && phone.send({ type: 'heartbeat' }), 5000)
        beat.unref()
        resolve(phone)
      }
      for (;;) {
        if (buf.length < 2) return
        const op = buf[0] & 0x0f
        let len = buf[1] & 0x7f
        let off = 2
        if (len === 126) {
          if (buf.length < 4) return
          len = buf.readUInt16BE(2)
          off = 4
        } else if (len === 127) {
          if (buf.length < 10) return
          len = Number(buf.readBigUInt64BE(2))
          off = 10
        }
        if (buf.length < off + len) return
        const payload = buf.subarray(off, off + len)
        buf = buf.subarray(off + len)
        if (op === 1) phone.messages.push(JSON.parse(payload.toString()))
        if (op === 8) phone.close = { code: payload.readUInt16BE(0), reason: payload.subarray(2).toString() }
      }
    })
  })
}
