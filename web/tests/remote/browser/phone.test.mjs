// The phone page in headless chromium (phone viewport, touch) against the real service run by
// pvq-invoke on 127.0.0.1: join, approval, commands as desktop events, refusal, bad bootstraps.
// Run from web/: PVQ_INVOKE=<build>/tests/pvq-invoke node --test tests/remote/browser/phone.test.mjs
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { launchPhoneBrowser, openPhone } from './phone.mjs'
import { controllableState, startService, waitFor } from './service.mjs'

describe('phone page against the service', () => {
  let service, browser, phone
  const commandEvents = () => service.eventsOf('remote-control:command')
  const pairingIds = () => service.eventsOf('remote-control:pairing-request').map((p) => p.request_id)

  before(async () => {
    service = await startService()
    browser = await launchPhoneBrowser()
  })
  after(async () => {
    await browser?.close()
    await service?.stop()
  })

  test('the join link asks for control and waits for the desktop', async () => {
    phone = await openPhone(browser.context, service.joinUrl)
    await waitFor('the waiting banner', async () => (await phone.banner()) === '正在等待桌面端确认授权...')
    assert.deepEqual(await phone.chips(), ['连接 在线', '控制 待确认', '页面 不可控', '设备 展厅一号', `端口 ${service.port}`])
    const request = await waitFor('the pairing request', () => service.eventsOf('remote-control:pairing-request')[0])
    assert.equal(request.controller_name, '手机遥控器')
    assert.equal(request.controller_ip, '127.0.0.1')
    assert.ok(await phone.page.$eval('[data-command="next_exhibit"]', (b) => b.disabled))
  })

  test('approved and on a controllable page, buttons, lists and the touchpad reach the desktop', async () => {
    const [requestId] = pairingIds()
    await service.call('approve_remote_control_request', { requestId })
    await waitFor('the control right', async () => (await phone.banner()) === '已获得控制权，但桌面端当前不在主展示页。')
    await service.call('publish_remote_display_state', { state: controllableState() })
    await waitFor('the controls enabled', () => phone.page.$eval('[data-command="next_exhibit"]', (b) => !b.disabled))
    assert.equal(await phone.banner(), '当前设备已获得控制权，可以开始遥控。')
    assert.equal(await phone.page.textContent('#currentMeta'), '当前展品：青铜鼎')
    assert.equal(await phone.page.textContent('#touchpadHint'), '左右拖动即可旋转当前 3D 模型')

    await phone.page.tap('[data-command="next_exhibit"]')
    await phone.page.click('#exhibitList .list-item >> nth=0')
    await phone.page.click('#plusButtonList .list-item')
    await waitFor('three commands at the desktop', () => commandEvents().length >= 3)
    assert.deepEqual(
      commandEvents().map((e) => [e.command_type, e.payload, e.controller_name]),
      [
        ['next_exhibit', {}, '手机遥控器'],
        ['select_exhibit', { exhibitId: 1, projectName: 'jue' }, '手机遥控器'],
        ['activate_plus_button', { index: 0, label: '' }, '手机遥控器'],
      ],
    )

    const box = await phone.page.locator('#touchpad').boundingBox()
    const y = box.y + box.height / 2
    await phone.page.mouse.move(box.x + 40, y)
    await phone.page.mouse.down()
    for (let i = 1; i <= 6; i++) {
      await phone.page.mouse.move(box.x + 40 + i * 20, y + i * 3)
      // Let a frame pass: movement gathered in an unfinished frame is dropped on release.
      await phone.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))))
    }
    await phone.page.mouse.up()
    const drags = await waitFor('the drag at the desktop', () => {
      const d = commandEvents().filter((e) => e.command_type === 'touchpad_drag')
      return d.reduce((sum, e) => sum + e.payload.dx, 0) >= 120 && d
    })
    assert.ok(drags.every((e) => Object.keys(e.payload).join() === 'dx' && e.payload.dx > 0))
    assert.equal(
      drags.reduce((sum, e) => sum + e.payload.dx, 0),
      120,
    )
  })

  test('a heartbeat leaves every 5 s while the socket is open', async () => {
    const first = phone.sockets[0]
    await waitFor('a heartbeat', () => first.sent.includes('{"type":"heartbeat"}'), { bound: 15000 })
  })

  test('a rejected phone stops reconnecting and shows the rejection', async () => {
    const second = await openPhone(browser.context, service.joinUrl)
    const request = await waitFor('the takeover request', () => service.eventsOf('remote-control:pairing-request').find((p) => p.takeover))
    await waitFor('the takeover banner', async () => (await second.banner()) === '正在等待桌面端确认接管当前控制权...')
    await service.call('reject_remote_control_request', { requestId: request.request_id })
    await waitFor('the rejection on the banner', async () => (await second.banner()) === '桌面端拒绝了本次配对请求')
    await new Promise((done) => setTimeout(done, 5000))
    assert.equal(second.sockets.length, 1)
    assert.equal(await second.banner(), '桌面端拒绝了本次配对请求')
    assert.equal(phone.sockets.length, 1, 'the controller keeps its connection')
    await second.close()
  })

  test('a refused link retries every 2000 ms without end', async () => {
    const stranger = await openPhone(browser.context, `http://127.0.0.1:${service.port}/remote?service=svc_x&token=join_x`)
    await waitFor('three attempts', () => stranger.sockets.length >= 3, { bound: 20000 })
    const times = await stranger.socketTimes()
    const gaps = times.slice(1, 3).map((t, i) => t - times[i])
    assert.ok(
      gaps.every((g) => g >= 2000),
      `gaps ${gaps}`,
    )
    await waitFor('the connecting banner', async () => (await stranger.banner()) === '正在连接桌面端服务...')
    assert.deepEqual(stranger.errors, [])
    await stranger.close()
  })

  test('the layout: at most 1080 px wide with 10 px margins, panels stacked at 900 px or less', async () => {
    const phonePage = await openPhone(browser.context, `http://127.0.0.1:${service.port}/remote`)
    const measure = () =>
      phonePage.page.evaluate(() => {
        const box = (el) => el.getBoundingClientRect()
        const [left, right] = document.querySelectorAll('.panels > .panel')
        const actions = [...document.querySelectorAll('.actions button')].map((b) => Math.round(box(b).left))
        const pad = document.getElementById('touchpad')
        return {
          shell: [Math.round(box(document.querySelector('.shell')).left), Math.round(box(document.querySelector('.shell')).width)],
          stacked: box(right).top >= box(left).bottom,
          actionColumns: new Set(actions).size,
          padHeight: box(pad).height,
          padTouchAction: getComputedStyle(pad).touchAction,
          padSelect: getComputedStyle(pad).userSelect,
          disabledOpacity: getComputedStyle(document.querySelector('[data-command="next_exhibit"]')).opacity,
        }
      })
    const cases = [
      [390, { shell: [10, 370], stacked: true, actionColumns: 2 }],
      [900, { shell: [10, 880], stacked: true, actionColumns: 3 }],
      [1280, { shell: [100, 1080], stacked: false, actionColumns: 3 }],
    ]
    for (const [width, want] of cases) {
      await phonePage.page.setViewportSize({ width, height: 900 })
      const got = await measure()
      assert.deepEqual({ shell: got.shell, stacked: got.stacked, actionColumns: got.actionColumns }, want, `width ${width}`)
      assert.ok(got.padHeight >= 220)
      assert.deepEqual([got.padTouchAction, got.padSelect, got.disabledOpacity], ['none', 'none', '0.45'])
    }
    await phonePage.close()
  })

  test('bootstrap values that look like markup reach the socket unchanged', async () => {
    for (const [service_, token] of [
      ['</script>', '<!--<script'],
      ['a"b\\c', '</SCRIPT><script>alert(1)</script>'],
    ]) {
      const query = new URLSearchParams({ service: service_, token })
      const odd = await openPhone(browser.context, `http://127.0.0.1:${service.port}/remote?${query}`)
      await waitFor('a connection attempt', () => odd.sockets.length >= 1)
      const sent = new URL(odd.sockets[0].url).searchParams
      assert.deepEqual([sent.get('service'), sent.get('token'), sent.get('name')], [service_, token, '手机遥控器'])
      assert.equal((await odd.chips()).length, 5)
      assert.deepEqual(odd.errors, [])
      await odd.close()
    }
  })

  test('a stop of the service sends the controller away for good', async () => {
    await service.call('stop_remote_control_service')
    await waitFor('the stop on the banner', async () => (await phone.banner()) === '远控服务已停止')
    await new Promise((done) => setTimeout(done, 3000))
    assert.equal(phone.sockets.length, 1)
  })
})
