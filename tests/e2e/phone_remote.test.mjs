// The whole road of a phone in the real program, on 127.0.0.1 only: a chromium phone opens the
// join link, the program's dialog shows it with its buttons held for a second, the operator
// approves, the phone's command reaches the page, and a disconnect sends the phone away for good.
import assert from 'node:assert/strict'
import { createSocket } from 'node:dgram'
import { after, before, describe, test } from 'node:test'
import { setTimeout as sleep } from 'node:timers/promises'
import { freePort, inPage, invokeHeadless, launch, makeHome, startDisplay, waitFor } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'
import { launchPhoneBrowser, openPhone } from '../../web/tests/remote/browser/phone.mjs'
import { controllableState } from '../../web/tests/remote/browser/service.mjs'

describe('a phone steering the program', () => {
  let display, home, app, s, port, announce, browser, phone
  const status = () => inPage(s, `return await __PVQ__.invoke('get_remote_control_status')`)
  const pageCommands = () => s.execute('return window.__phoneCommands ?? []')

  before(async () => {
    display = await startDisplay()
    home = makeHome()
    port = await freePort()
    announce = createSocket('udp4')
    await new Promise((resolve) => announce.bind(0, '127.0.0.1', resolve))
    await invokeHeadless(home, 'set_setting', { key: 'remote_control_http_port', value: String(port) })
    await invokeHeadless(home, 'set_setting', { key: 'remote_control_enabled', value: 'true' })
    app = await launch({
      display: display.display,
      home,
      env: { PVQ_REMOTE_BIND: '127.0.0.1', PVQ_REMOTE_ANNOUNCE: `127.0.0.1:${announce.address().port}` },
    })
    s = app.session
    browser = await launchPhoneBrowser()
  })
  after(async () => {
    await browser?.close()
    await app?.stop()
    await display?.stop()
    announce?.close()
    home?.remove()
  })

  test('the dialog shows the phone with its buttons held for one second', async () => {
    const st = await waitFor('the service running', async () => {
      const v = await status()
      return v.running && v
    })
    // Watch the dialog from the page itself: when it appeared, whether its buttons were held
    // then, and when they were released.
    await inPage(
      s,
      `window.__phoneCommands = []
      await __PVQ__.listen('remote-control:command', (e) => window.__phoneCommands.push(e.payload))
      const seen = (window.__dialogSeen = {})
      const look = () => {
        const approve = document.querySelector('[data-test="approve"]')
        const reject = document.querySelector('[data-test="reject"]')
        if (!approve || !reject) return
        if (seen.at === undefined) {
          seen.at = performance.now()
          seen.heldAtFirst = approve.disabled && reject.disabled
        }
        if (seen.releasedAfter === undefined && !approve.disabled && !reject.disabled) seen.releasedAfter = performance.now() - seen.at
      }
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true })`,
    )
    phone = await openPhone(browser.context, st.join_url, { name: '展厅 测试机' })
    const heading = await waitFor('the pairing dialog', () =>
      s.execute(`return document.querySelector('[data-test="pairing-dialog"] .pairing-heading')?.textContent ?? null`),
    )
    assert.equal(heading, '展厅 测试机 请求连接遥控')
    const dialogText = await s.execute(`return document.querySelector('[data-test="pairing-dialog"]').textContent`)
    assert.ok(dialogText.includes('IP：127.0.0.1'), dialogText)
    const seen = await waitFor('the buttons released', async () => {
      const v = await s.execute('return window.__dialogSeen')
      return v.releasedAfter !== undefined && v
    })
    assert.equal(seen.heldAtFirst, true)
    // The one-second hold counts from the dialog's drawing, however long that took, and a timer
    // never fires early. The observer notes the drawing just after the hold starts, so a busy
    // machine can shave a little off what it sees, never the drawing time itself.
    assert.ok(seen.releasedAfter >= 900, `released after ${seen.releasedAfter} ms`)
    assert.equal(await phone.banner(), '正在等待桌面端确认授权...')
  })

  test('approving grants control; a phone command reaches the page', async () => {
    await click(s, '[data-test="approve"]')
    await waitFor('the success notice on the phone', () =>
      phone.notices().some((n) => n.level === 'success' && n.message === '桌面端已授权，当前设备可以开始遥控'),
    )
    await waitFor('the dialog closed', async () => await s.execute(`return document.querySelector('[data-test="pairing-dialog"]') === null`))
    assert.equal((await status()).current_controller.controller_name, '展厅 测试机')
    // The display page may publish its own state meanwhile: publish, press, and look again.
    const command = await waitFor(
      'next_exhibit at the page',
      async () => {
        await inPage(s, `return await __PVQ__.invoke('publish_remote_display_state', { state: arguments[0] })`, [controllableState()])
        const enabled = await phone.page.$eval('[data-command="next_exhibit"]', (b) => !b.disabled).catch(() => false)
        if (enabled) await phone.page.click('[data-command="next_exhibit"]', { timeout: 2000 }).catch(() => {})
        await sleep(500)
        return (await pageCommands()).find((c) => c.command_type === 'next_exhibit')
      },
      { bound: 60000, every: 200 },
    )
    assert.equal(command.controller_name, '展厅 测试机')
    assert.equal(command.controller_ip, '127.0.0.1')
    assert.deepEqual(command.payload, {})
  })

  test('disconnecting the controller sends the phone away for good', async () => {
    await inPage(s, `return await __PVQ__.invoke('disconnect_remote_controller')`)
    await waitFor('the disconnect on the phone', async () => (await phone.banner()) === '桌面端已断开当前遥控连接')
    await sleep(4000)
    assert.equal(phone.sockets.length, 1, 'no new connection')
    assert.equal(await phone.banner(), '桌面端已断开当前遥控连接')
    assert.equal((await status()).current_controller, null)
  })
})
