// The LAN remote control in the real program, on 127.0.0.1 only: the saved settings start the
// service, the join link serves the phone page with its bootstrap, a phone's join opens the
// pairing dialog, approving it grants control, a newcomer under the controller's name is told apart
// by its address, idle sockets of one host leave the page to others, and a stop sends the phone away.
import assert from 'node:assert/strict'
import { get } from 'node:http'
import { createConnection } from 'node:net'
import { after, before, describe, test } from 'node:test'
import { freePort, inPage, invokeHeadless, launch, makeHome, startDisplay, waitFor } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'
import { connectPhone } from './lib/phone.mjs'

// The status of one page load from the loopback address `from`.
const statusFrom = (from, url) =>
  new Promise((resolve, reject) => {
    const req = get(url, { localAddress: from, timeout: 10000 }, (res) => {
      res.resume()
      resolve(res.statusCode)
    })
    req.on('error', reject)
    req.on('timeout', () => req.destroy(new Error('no answer')))
  })

const idleSocket = (port) =>
  new Promise((resolve, reject) => {
    const sock = createConnection({ host: '127.0.0.1', port }, () => {
      sock.on('error', () => {}) // the service may close it at once
      resolve(sock)
    })
    sock.once('error', reject)
  })

describe('LAN remote control', () => {
  let display, home, app, s, port, phone
  const status = () => inPage(s, `return await __PVQ__.invoke('get_remote_control_status')`)
  const heading = () => s.execute(`return document.querySelector('[data-test="pairing-dialog"] .pairing-heading')?.textContent ?? null`)

  before(async () => {
    // A small screen: the display page's software-rendered frames behind the pairing dialog stay
    // cheap, so that a busy machine does not hold the dialog's timers back past the request's expiry.
    display = await startDisplay({ screen: '800x600' })
    home = makeHome()
    port = await freePort()
    await invokeHeadless(home, 'set_setting', { key: 'remote_control_http_port', value: String(port) })
    await invokeHeadless(home, 'set_setting', { key: 'remote_control_device_name', value: '展厅一号' })
    await invokeHeadless(home, 'set_setting', { key: 'remote_control_enabled', value: 'true' })
    app = await launch({
      display: display.display,
      home,
      env: { PVQ_REMOTE_BIND: '127.0.0.1', PVQ_REMOTE_ANNOUNCE: '127.0.0.1:9' },
    })
    s = app.session
  })
  after(async () => {
    phone?.end()
    await app?.stop()
    await display?.stop()
    home?.remove()
  })

  test('the saved settings start the service; the join link serves the phone page', async () => {
    const st = await waitFor('the service running', async () => {
      const v = await status()
      return v.running && v
    })
    assert.equal(st.device_name, '展厅一号')
    assert.equal(st.base_url, `http://127.0.0.1:${port}`)
    const res = await fetch(st.join_url, { signal: AbortSignal.timeout(10000) })
    assert.equal(res.status, 200)
    const html = await res.text()
    const token = st.join_url.split('token=')[1]
    assert.ok(html.includes(`const BOOTSTRAP = {"service":"${st.service_id}","token":"${token}"};`), html)
    assert.ok(html.includes('<title>PVQ 局域网遥控</title>'))
  })

  test('idle sockets of one host leave the join link to others', async () => {
    const st = await status()
    const idle = await Promise.all(Array.from({ length: 40 }, () => idleSocket(port)))
    try {
      for (let i = 0; i < 10; i++) assert.equal(await statusFrom('127.0.0.2', st.join_url), 200)
    } finally {
      for (const sock of idle) sock.destroy()
    }
  })

  test('a phone that joins opens the pairing dialog; approving grants it control', async () => {
    const st = await status()
    phone = await connectPhone(port, `${st.join_url.split('?')[1]}&name=e2e`)
    assert.equal(await waitFor('the pairing dialog', () => heading()), 'e2e 请求连接遥控')
    // The answer buttons are held for a moment after a request appears.
    await waitFor('the approve button usable', () => s.execute(`return document.querySelector('[data-test="approve"]')?.disabled === false`))
    await click(s, '[data-test="approve"]')
    await waitFor('the grant notice on the phone', () =>
      phone.messages.some((m) => m.type === 'notice' && m.data.message === '桌面端已授权，当前设备可以开始遥控'),
    )
    await waitFor('the dialog closed', async () => (await heading()) === null)
    const after = await status()
    assert.equal(after.current_controller.controller_name, 'e2e')
    assert.equal(after.pending_request, null)
  })

  test('a newcomer under the controller name shows both addresses', async () => {
    const st = await status()
    const other = await connectPhone(port, `${st.join_url.split('?')[1]}&name=e2e`, { from: '127.0.0.2' })
    try {
      assert.equal(await waitFor('the takeover dialog', () => heading()), 'e2e 请求接管当前遥控')
      const meta = await s.execute(
        `return [...document.querySelectorAll('[data-test="pairing-dialog"] .pairing-meta span')].map((e) => e.textContent)`,
      )
      assert.ok(meta.includes('IP：127.0.0.2'), meta.join(' | '))
      assert.ok(meta.includes('当前控制端：e2e · IP：127.0.0.1（不同地址）'), meta.join(' | '))
      await waitFor('the reject button usable', () => s.execute(`return document.querySelector('[data-test="reject"]')?.disabled === false`))
      await click(s, '[data-test="reject"]')
      await waitFor('the dialog closed', async () => (await heading()) === null)
      const after = await status()
      assert.equal(after.current_controller.controller_ip, '127.0.0.1')
    } finally {
      other.end()
    }
  })

  test('stopping the service sends the phone away', async () => {
    const st = await inPage(s, `return await __PVQ__.invoke('stop_remote_control_service')`)
    assert.equal(st.running, false)
    const close = await waitFor('the close on the phone', () => phone.close)
    assert.deepEqual(close, { code: 1000, reason: '远控服务已停止' })
  })
})
