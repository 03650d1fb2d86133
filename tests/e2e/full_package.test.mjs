// The data page's whole-package backup and restore in the real program: export through the save
// dialog, import through the open dialog staged and the program closed with "关闭程序", and the next launch on the imported data with
// this device's page zoom kept.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { answerDialog, inPage, invokeHeadless, launch, makeHome, openDialogShown, startDisplay, typeIntoOpenDialog, waitFor } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'
import { adminPages } from './lib/admin.mjs'

const exhibit = (name) => ({ project_name: name, item_type: 'm3d', sort_order: 0, is_default: 0, is_enabled: 1 })

describe('full package', () => {
  let display, home, exportsDir, app, s
  const admin = adminPages(() => s)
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
    await admin.open('data', '[data-test="import"]')
    await click(s, '[data-test="export"]')
    await answerDialog(display.display, '^保存$', ['Return'])
    assert.equal(await admin.message('完整包导出成功'), '完整包导出成功')
    const pkg = join(exportsDir, `pvq-package-${new Date().toISOString().slice(0, 10)}.pvqp`)
    assert.ok(existsSync(pkg), pkg)
    assert.equal(readFileSync(pkg).subarray(0, 4).toString('latin1'), 'PK\x03\x04')

    // The live data moves on after the export.
    await inPage(
      s,
      `await __PVQ__.invoke('save_exhibit', { item: arguments[0] });
                     await __PVQ__.invoke('set_setting', { key: 'page_scale', value: '2.0' }); return true`,
      [exhibit('later bowl')],
    )
    writeFileSync(join(home.dataDir, 'sitepack', 'later.txt'), 'later')

    // Import as the operator does: confirm, pick the package in the open dialog, close the program.
    await click(s, '[data-test="import"]')
    await admin.messageBox.shown('确认导入完整包')
    assert.equal(await admin.messageBox.title(), '确认导入完整包')
    await admin.messageBox.confirm()
    // On a busy machine the chooser can lose a key while it completes the location: a location the
    // dialog did not take is typed again, at most three times.
    for (let attempt = 1; ; attempt++) {
      await typeIntoOpenDialog(display.display, pkg, 'Return')
      const taken = await waitFor('the dialog closed', async () => !(await openDialogShown(display.display)), { bound: 20000 }).catch(() => false)
      if (taken || attempt === 3) break
    }
    assert.equal(await admin.messageBox.shown('导入包已就绪', { bound: 60000 }), '导入包已就绪，程序关闭后重新启动即可完成恢复')
    assert.equal(await admin.messageBox.confirmText(), '关闭程序')
    // The process ends before the click can answer. The click is sent once its button stands
    // still: one that landed beside the opening box left the program running, unbounded.
    await admin.messageBox.confirm({ answered: false })
    assert.deepEqual(await app.ended('关闭程序'), { code: 0, signal: null })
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
