// The data page's whole-package backup and restore in the real program: export through the save
// dialog, import through the open dialog staged and the program closed with "关闭程序", and the next launch on the imported data with
// this device's page zoom kept.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { inPage, invokeHeadless, launch, makeHome, openDialogShown, run, startDisplay, typeIntoOpenDialog, waitFor } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'

const exhibit = (name) => ({ project_name: name, item_type: 'm3d', sort_order: 0, is_default: 0, is_enabled: 1 })

describe('full package', () => {
  let display, home, exportsDir, app, s
  const xdo = (...args) => run('xdotool', args, { DISPLAY: display.display })
  const answerDialog = async (title, keys) => {
    const id = await waitFor(`the dialog ${title}`, async () => {
      const r = await xdo('search', '--name', title)
      return r.code === 0 && r.stdout.trim().split('\n')[0]
    })
    await xdo('windowactivate', '--sync', id)
    for (const k of keys) await xdo('key', '--clearmodifiers', k)
  }
  const openDataPage = async () => {
    await s.execute(`location.hash = '#/admin'; return true`)
    await waitFor('the admin menu', () => s.execute(`return !!document.querySelector('[data-test="menu-data"]')`))
    await click(s, '[data-test="menu-data"]')
    await waitFor('the data page', () => s.execute(`return !!document.querySelector('[data-test="import"]')`))
  }
  before(async () => {
    display = await startDisplay()
    home = makeHome()
    exportsDir = join(home.root, 'exports')
    mkdirSync(exportsDir)
    await invokeHeadless(home, 'save_exhibit', { item: exhibit('exported vase') })
    await invokeHeadless(home, 'set_setting', { key: 'page_scale', value: '1.5' })
    mkdirSync(join(home.dataDir, 'sitepack', 'vase'), { recursive: true })
    writeFileSync(join(home.dataDir, 'sitepack', 'vase', 'model.glb'), 'glb')
    app = await launch({ display: display.display, home, env: { HOME: exportsDir } })
    s = app.session
  })
  after(async () => {
    await app?.stop()
    await display?.stop()
    home?.remove()
  })

  test('export, import, close and the next launch on the imported data', async () => {
    await openDataPage()
    await click(s, '[data-test="export"]')
    await answerDialog('^保存$', ['Return'])
    const message = await waitFor('the export outcome', () =>
      s.execute(`const m = document.querySelector('.el-message'); return m && m.textContent.trim()`),
    )
    assert.equal(message, '完整包导出成功')
    const pkg = join(exportsDir, `pvq-package-${new Date().toISOString().slice(0, 10)}.pvqp`)
    assert.ok(existsSync(pkg), pkg)
    assert.equal(readFileSync(pkg).subarray(0, 4).toString('latin1'), 'PK\x03\x04')

    // The live data moves on after the export.
    await inPage(s, `await __PVQ__.invoke('save_exhibit', { item: arguments[0] });
                     await __PVQ__.invoke('set_setting', { key: 'page_scale', value: '2.0' }); return true`, [exhibit('later bowl')])
    writeFileSync(join(home.dataDir, 'sitepack', 'later.txt'), 'later')

    // Import as the operator does: confirm, pick the package in the open dialog, close the program.
    await click(s, '[data-test="import"]')
    await waitFor('the import confirmation', () =>
      s.execute(`return document.querySelector('.el-message-box__title')?.textContent.trim() === '确认导入完整包'`),
    )
    await click(s, '.el-message-box__btns .el-button--primary')
    // On a busy machine the chooser can lose a key while it completes the location: a location the
    // dialog did not take is typed again, at most three times.
    for (let attempt = 1; ; attempt++) {
      await typeIntoOpenDialog(display.display, pkg, 'Return')
      const taken = await waitFor('the dialog closed', async () => !(await openDialogShown(display.display)), { bound: 20000 }).catch(() => false)
      if (taken || attempt === 3) break
    }
    await waitFor('the ready notice', () =>
      s.execute(`return document.querySelector('.el-message-box__message')?.textContent.trim() === '导入包已就绪，程序关闭后重新启动即可完成恢复'`),
      { bound: 60000 },
    )
    assert.equal(await s.execute(`return document.querySelector('.el-message-box__btns .el-button--primary').textContent.trim()`), '关闭程序')
    // The process ends before the click can answer, so the click itself is not awaited.
    click(s, '.el-message-box__btns .el-button--primary').catch(() => {})
    const ended = await app.exited
    assert.deepEqual(ended, { code: 0, signal: null })
    await app.stop()
    assert.ok(existsSync(join(home.dataDir, '.pending_import', 'pending_import.json')))

    app = await launch({ display: display.display, home, cwd: exportsDir })
    s = app.session
    const names = (await inPage(s, `return await __PVQ__.invoke('get_exhibits')`)).map((e) => e.project_name)
    assert.deepEqual(names, ['exported vase'])
    assert.equal(await inPage(s, `return await __PVQ__.invoke('get_setting', { key: 'page_scale' })`), '2.0')
    assert.ok(existsSync(join(home.dataDir, 'sitepack', 'vase', 'model.glb')))
    assert.ok(!existsSync(join(home.dataDir, 'sitepack', 'later.txt')))
    assert.ok(!existsSync(join(home.dataDir, '.pending_import')))
    assert.match(readFileSync(join(home.dataDir, 'logs', 'backend.log'), 'utf8'), /已在启动阶段恢复完整包: /)
  })
})
