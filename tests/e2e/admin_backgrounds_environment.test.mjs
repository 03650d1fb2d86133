// The background and environment-map administration pages in the real program: the default
// background stored through its select, the environment counts, search, an import through the
// native open dialog and the deletion of the imported map.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { before, describe, test } from 'node:test'
import { click, ELEMENT } from './lib/elements.mjs'
import { adminPages } from './lib/admin.mjs'
import { inPage, invokeHeadless, openDialogShown, PNG_1X1, run, typeIntoOpenDialog, useApp, waitFor } from './lib/harness.mjs'
const background = (name, src, sort) => ({
  id: null,
  name,
  preview_path: null,
  src_path: src,
  item_type: 'img',
  reflection_hdri_path: null,
  sort_order: sort,
})

describe('background and environment-map pages', () => {
  // The user's home folder, where the open dialog starts.
  const userHome = (home) => join(home.root, 'user')
  const ctx = useApp({
    prepare: async (home) => {
      mkdirSync(userHome(home))
      writeFileSync(join(userHome(home), 'studio.png'), PNG_1X1)
      await invokeHeadless(home, 'save_background', { item: background('展厅', '/sitepack/bg/hall.jpg', 0) })
      await invokeHeadless(home, 'save_background', { item: background('夜景', '/sitepack/bg/night.jpg', 1) })
    },
    env: (home) => ({ HOME: userHome(home) }),
  })
  let s
  before(() => {
    s = ctx.s
  })
  const xdo = (...args) => run('xdotool', args, { DISPLAY: ctx.display.display })
  const admin = adminPages(() => s)
  const { text, lastMessage } = admin
  const press = (css) => click(s, css)
  const importOutcome = async () => {
    const m = await lastMessage()
    return m && /^(已导入|导入失败)/.test(m) && m
  }
  // Picks one file through the import button and the native open dialog. Keys typed into another
  // program's dialog on a busy machine can be lost while GTK completes the location; a pick that
  // names a missing file, or a dialog that never takes it, is tried again.
  const importThroughDialog = async (path) => {
    for (let attempt = 1; ; attempt++) {
      await press('[data-test="import"]')
      // Several files may be picked here.
      await typeIntoOpenDialog(ctx.display.display, path, 'alt+o')
      const outcome = await waitFor('the import outcome', importOutcome, { bound: 30000 }).catch(() => null)
      const retry = attempt < 3 && (outcome === null || outcome.startsWith('导入失败: 源文件不存在'))
      if (!retry) {
        if (outcome === null) throw new Error('gave up waiting for the import outcome')
        return outcome
      }
      // Close whatever is left of this attempt, and let its message go before the next.
      if (await openDialogShown(ctx.display.display)) await xdo('key', '--clearmodifiers', 'Escape')
      await waitFor('the dialog closed', async () => !(await openDialogShown(ctx.display.display)))
      await waitFor('the message gone', async () => !(await importOutcome()))
    }
  }
  const openPage = (index, ready) => admin.open(index, ready)
  const stored = () => inPage(s, `return await __PVQ__.invoke('get_setting', { key: 'default_background_id' })`)

  test('the default background is chosen in its select and stored', async () => {
    await openPage('backgrounds', '[data-test="default-select"]')
    await waitFor(
      'the two listed backgrounds',
      async () => (await s.execute(`return document.querySelectorAll('.bg-table .el-table__body tr').length`)) === 2,
    )
    const ids = (await inPage(s, `return await __PVQ__.invoke('get_backgrounds')`)).map((b) => b.id)
    const choose = (label) => admin.choose('[data-test="default-select"]', label)

    await choose('夜景')
    await waitFor('the stored default', async () => (await stored()) === String(ids[1]))
    assert.equal(await waitFor('the switch message', lastMessage), '默认背景已切换为“夜景”')

    // A fresh visit shows the stored choice.
    await openPage('environment-maps', '[data-test="count-builtin"]')
    await openPage('backgrounds', '[data-test="default-select"]')
    await waitFor('the stored default in the select', async () => (await text('[data-test="default-select"] .el-select__placeholder')) === '夜景')

    await choose('系统空白背景')
    await waitFor('the white background stored as empty text', async () => (await stored()) === '')
  })

  test('a background is added with its picture picked from the library', async () => {
    const asset = await inPage(
      s,
      `return await __PVQ__.invoke('upload_asset', { fileData: arguments[0], originalName: 'stage.png', name: null, tags: null, groupId: null })`,
      [Array.from(PNG_1X1)],
    )
    await openPage('backgrounds', '[data-test="add"]')
    await press('[data-test="add"]')
    await press('[data-test="pick-source"]')
    await press(`[data-test="picker-card-${asset.id}"]`)
    await press('[data-test="picker-confirm"]')
    await waitFor(
      'the picked picture in the form',
      async () => (await s.execute(`return document.querySelector('.bg-media-card .bg-media-name')?.textContent.trim() ?? null`)) === 'stage',
    )
    await press('[data-test="save"]')
    await waitFor('the added row', async () => (await s.execute(`return document.querySelectorAll('.bg-table .el-table__body tr').length`)) === 3)
    assert.equal(await lastMessage(), '添加成功')
    const added = (await inPage(s, `return await __PVQ__.invoke('get_backgrounds')`)).find((b) => b.name === 'stage')
    assert.equal(added.item_type, 'img')
    assert.equal(added.src_path, join(ctx.home.dataDir, asset.file_path))
    // An image brings the library's thumbnail as its preview.
    assert.equal(added.preview_path, join(ctx.home.dataDir, asset.preview_path))
    assert.equal(added.sort_order, 2)
  })

  test('environment maps: counts, search, import and delete', async () => {
    await openPage('environment-maps', '[data-test="count-builtin"]')
    await waitFor('the built-in maps', async () => (await text('[data-test="count-builtin"]')) === '预设 45')
    assert.equal(await text('[data-test="count-custom"]'), '自定义 0')
    assert.equal(await s.execute(`return document.querySelectorAll('[data-test="env-card"]').length`), 45)

    const search = (await s.cmd('POST', '/element', { using: 'css selector', value: 'input[data-test="search"]' }))[ELEMENT]
    await s.cmd('POST', `/element/${search}/value`, { text: 'metal 04' })
    const labels = () =>
      s.execute(`return Array.from(document.querySelectorAll('[data-test="env-card"] .env-card-label')).map((e) => e.textContent.trim())`)
    await waitFor('the search result', async () => (await labels()).length === 6)
    assert.deepEqual(await labels(), ['Metal 040', 'Metal 041', 'Metal 042', 'Metal 043', 'Metal 044', 'Metal 045'])
    // Erased key by key, as typing does (a driver's clear sends no input event).
    await s.cmd('POST', `/element/${search}/value`, { text: '\uE003'.repeat('metal 04'.length) })
    await waitFor('every map again', async () => (await labels()).length === 45)

    const outcome = await importThroughDialog(join(userHome(ctx.home), 'studio.png'))
    assert.equal(outcome, '已导入 1 个环境光贴图')
    assert.equal(await text('[data-test="count-custom"]'), '自定义 1')
    assert.equal(await text('[data-test="shown-label"]'), 'studio')
    const mapsDir = join(ctx.home.dataDir, 'sitepack', '.environment_maps')
    assert.equal(readdirSync(mapsDir).length, 1)
    // The imported picture is shown on its card through the local-file protocol.
    await waitFor('the card picture', () =>
      s.execute(`const img = document.querySelector('.env-card.active img'); return !!img && img.complete && img.naturalWidth === 1`),
    )

    await press('[data-test="preview-delete"]')
    assert.equal(await admin.messageBox.shown('确定删除环境光'), '确定删除环境光 "studio"？删除后所有引用它的 HDR 选择会失效。')
    await admin.messageBox.confirm()
    await waitFor('the map gone', async () => (await text('[data-test="count-custom"]')) === '自定义 0')
    assert.equal(await waitFor('the delete message', async () => (await lastMessage()) === '环境光已删除' && '环境光已删除'), '环境光已删除')
    assert.ok(!existsSync(mapsDir) || readdirSync(mapsDir).length === 0)
  })
})
