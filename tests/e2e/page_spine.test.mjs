// The page in the real program: start-up and its log line, the hash routes, the administration
// menu and its collapse across a restart, and the name the data page proposes for an export.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { answerDialog, appLogEntries, launch, makeHome, rejectionOf, startDisplay, waitFor } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'
import { adminPages } from './lib/admin.mjs'

const START_LINE = '=== 前端启动 ==='
const MENU = ['展品管理', '资产库', '背景管理', '环境光管理', '系统设置', '目录设置', '数据管理']

// A zone whose calendar date differs from the UTC date right now, so a name built from the
// local date cannot pass for the UTC one.
const zoneOffDate = () => (new Date().getUTCHours() < 12 ? 'Etc/GMT+12' : 'Etc/GMT-14')
const utcDate = () => new Date().toISOString().slice(0, 10)

describe('page spine', () => {
  let display, home, exportsDir, app, s
  const admin = adminPages(() => s)
  const start = async () => {
    app = await launch({ display: display.display, home, env: { TZ: zoneOffDate(), HOME: exportsDir } })
    s = app.session
  }
  const startLines = () => appLogEntries(home).filter((e) => e.message === START_LINE)
  // Sets the fragment and waits until the router has settled on `hash` with `shown` rendered.
  const go = async (to, hash, shown) => {
    await s.execute('location.hash = arguments[0]; return true', [to])
    await waitFor(`${to} to settle on ${hash}`, () =>
      s.execute('return location.hash === arguments[0] && !!document.querySelector(arguments[1])', [hash, shown]),
    )
  }

  before(async () => {
    display = await startDisplay()
    home = makeHome()
    exportsDir = join(home.root, 'exports')
    mkdirSync(exportsDir)
    await start()
  })
  after(async () => {
    await app?.stop()
    await display?.stop()
    home?.remove()
  })

  test('the page starts on #/main and writes its start-up line to app.log once', async () => {
    assert.equal(await s.execute('return location.hash'), '#/main')
    assert.ok(await s.execute(`return !!document.querySelector('.gpu-mode')`))
    const lines = await waitFor('the start-up line in app.log', () => startLines().length > 0 && startLines())
    assert.equal(lines.length, 1)
    assert.equal(lines[0].level, 'INFO')
    assert.equal(lines[0].source, 'system')
  })

  test("driven by automation, the page turns the UI kit's transitions and all animations off", async () => {
    const st = await s.execute(`const root = document.documentElement;
      const probe = document.createElement('div');
      probe.style.transition = 'opacity 300ms ease 100ms';
      probe.style.animation = 'x 2s infinite';
      document.body.append(probe);
      const cs = getComputedStyle(probe);
      const r = { marked: root.classList.contains('pvq-automation'), kit: getComputedStyle(root).getPropertyValue('--el-transition-duration').trim(),
                  transition: cs.transitionDuration + ' ' + cs.transitionDelay, animation: cs.animationDuration };
      probe.remove();
      return r`)
    assert.deepEqual(st, { marked: true, kit: '0s', transition: '0s 0s', animation: '0s' })
  })

  test('without a report address the device report is off: one info line, no report warning', async () => {
    const offLines = () => appLogEntries(home).filter((e) => e.message.startsWith('[App] 未配置设备上报地址'))
    const off = await waitFor('the report-off line in app.log', () => offLines().length > 0 && offLines())
    assert.equal(off.length, 1)
    assert.equal(off[0].level, 'INFO')
    assert.deepEqual(
      appLogEntries(home).filter((e) => e.message.startsWith('[App] 设备状态上报失败')),
      [],
    )
  })

  test('the hash routes: #/ becomes #/main; an unknown route renders nothing', async () => {
    const anyPage = '.admin-layout, .rtt, .moni, .gpu-mode, .exhibit-config-page, .test-model, .test-image, [data-pending-page]'
    const cases = [
      ['#/admin', '#/admin', '.admin-layout'],
      ['#/', '#/main', '.gpu-mode'],
      ['#/rtt', '#/rtt', '.rtt'],
      ['#/exhibit-config/7/灯', '#/exhibit-config/7/%E7%81%AF', '.exhibit-config-page'],
      ['#/mn', '#/mn', '.moni'],
      ['#/test-model?assetPath=a.glb', '#/test-model?assetPath=a.glb', '.test-model'],
    ]
    for (const [to, hash, shown] of cases) await go(to, hash, shown)
    await s.execute(`location.hash = '#/no-such-page'; return true`)
    await waitFor('the unknown route to render', () =>
      s.execute(`return location.hash === '#/no-such-page' && !document.querySelector(arguments[0])`, [anyPage]),
    )
    await go('#/', '#/main', '.gpu-mode')
  })

  test('the administration menu lists its seven entries in order, each with an icon', async () => {
    await go('#/admin', '#/admin', '.admin-menu')
    const items = await s.execute(`return Array.from(document.querySelectorAll('.admin-menu .el-menu-item'))
      .map((e) => ({ label: e.textContent.trim(), icon: !!e.querySelector('svg'), active: e.classList.contains('is-active') }))`)
    assert.deepEqual(
      items.map((i) => i.label),
      MENU,
    )
    assert.ok(items.every((i) => i.icon))
    assert.deepEqual(
      items.filter((i) => i.active).map((i) => i.label),
      ['展品管理'],
    )
  })

  test('the export proposes pvq-package-<UTC date>.pvqp in the save dialog', async () => {
    await admin.open('data', '[data-test="export"]')
    const dates = new Set([utcDate()])
    await click(s, '[data-test="export"]')
    await answerDialog(display.display, '^保存$', ['Return'])
    const message = await admin.message(/^(完整包导出成功|导出失败: .+)$/)
    dates.add(utcDate())
    assert.match(message, /^(完整包导出成功|导出失败: .+)$/)
    assert.equal(await s.execute(`return document.querySelector('[data-test="export"]').classList.contains('is-loading')`), false)

    // What the dialog answered is the one path the program opened for writing: the proposed
    // name in the folder the dialog showed.
    const candidates = [...dates].map((d) => join(exportsDir, `pvq-package-${d}.pvqp`))
    const writable = []
    for (const path of candidates) {
      const r = await s.evalAsync(`await __PVQ__.fs.writeFile(arguments[0], 'probe'); return true`, [path])
      if (r && r.value === true) writable.push(path)
    }
    assert.equal(writable.length, 1, `none of ${candidates.join(', ')} was chosen`)
    const neighbour = await rejectionOf(s, `return await __PVQ__.fs.writeFile(arguments[0], 'x')`, [join(exportsDir, 'pvq-package.pvqp')])
    assert.match(neighbour.text, /^forbidden path: /)
  })

  test('the collapsed side menu stays collapsed after the program is closed and started again', async () => {
    await go('#/admin', '#/admin', '.admin-menu')
    const state = () =>
      s.execute(`const aside = document.querySelector('[data-test="aside"]');
        return { collapsed: aside.classList.contains('collapsed'), title: !!aside.querySelector('.admin-logo h1'),
                 icon: !!aside.querySelector('[data-test="logo-icon"]'), back: aside.querySelector('[data-test="back"]').textContent.trim(),
                 stored: localStorage.getItem('admin-sidebar-collapsed') }`)
    assert.deepEqual(await state(), { collapsed: false, title: true, icon: false, back: '返回展示', stored: null })
    await click(s, '[data-test="collapse"]')
    const collapsed = { collapsed: true, title: false, icon: true, back: '', stored: 'true' }
    assert.deepEqual(await state(), collapsed)

    // Closed the way a user closes it: the window goes, the program ends on its own.
    await s.cmd('DELETE', '/window').catch(() => {})
    assert.deepEqual(await app.ended('the window closed'), { code: 0, signal: null })
    await app.stop()

    await start()
    await go('#/admin', '#/admin', '.admin-menu')
    assert.deepEqual(await state(), collapsed)
    await waitFor('the second start-up line', () => startLines().length === 2)
    await click(s, '[data-test="collapse"]')
    assert.equal((await state()).stored, 'false')
  })
})
