// The image editor window opened through the shell: the first save writes the project beside the
// asset and tells every window; reopening restores it; a lost sidecar keeps the earlier original.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { before, describe, test } from 'node:test'
import { inPage, useApp, waitFor } from './lib/harness.mjs'

describe('image editor', () => {
  const ctx = useApp()
  let home, s, mainHandle, editorHandle, assets
  const ASSET = '/sitepack/.assets/photo.png'
  const THUMB = '/sitepack/.assets/thumb_1.jpg'

  const text = (sel) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', [sel])
  const click = (sel) => s.execute('document.querySelector(arguments[0]).click(); return true', [sel])

  before(async () => {
    home = ctx.home
    s = ctx.s
    mainHandle = await s.handle()
    assets = join(home.dataDir, 'sitepack', '.assets')
    mkdirSync(assets, { recursive: true })
    // A 200 x 100 PNG with a transparent half, drawn by the page itself, and a stand-in thumbnail.
    await inPage(
      s,
      `const c = document.createElement('canvas'); c.width = 200; c.height = 100;
       const g = c.getContext('2d'); g.fillStyle = '#ff0000'; g.fillRect(0, 0, 100, 100);
       const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
       await __PVQ__.fs.writeFile(arguments[0] + '/photo.png', new Uint8Array(await blob.arrayBuffer()));
       await __PVQ__.fs.writeFile(arguments[0] + '/thumb_1.jpg', 'old thumbnail');
       window.__updates = [];
       await __PVQ__.listen('asset-library:image-updated', (e) => window.__updates.push(e));`,
      [assets],
    )
  })

  async function openEditor() {
    const before = new Set(await s.handles())
    const url =
      'index.html#/test-image?assetId=7&assetPath=' +
      encodeURIComponent(ASSET) +
      '&assetName=' +
      encodeURIComponent('照片') +
      '&previewPath=' +
      encodeURIComponent(THUMB)
    await inPage(s, `await __PVQ__.window.create('image-editor-7', { url: arguments[0], title: '图片编辑器', width: 1100, height: 760 })`, [url])
    editorHandle = await waitFor('the editor window', async () => (await s.handles()).find((h) => !before.has(h)))
    await s.switchTo(editorHandle)
  }

  async function reloadEditor() {
    await s.switchTo(editorHandle)
    await s.execute('location.reload(); return true')
    await waitFor('the page to reload', () => s.execute('return document.readyState === "complete" && !!document.querySelector(".test-image")'))
  }

  const ready = () =>
    waitFor(
      'the image to load',
      async () => (await text('[data-test=image-badge]')) !== null && (await s.execute('return !!document.querySelector(".image-viewport canvas")')),
    )

  test('the first save writes the sidecar and a byte-identical backup, and reaches the main window', async () => {
    const original = readFileSync(join(assets, 'photo.png'))
    await openEditor()
    await ready()
    assert.equal(await text('[data-test=image-title]'), '照片')
    assert.equal(await text('[data-test=image-project]'), '正在直接编辑当前图片')
    assert.equal(await text('[data-test=image-badge]'), '未保存')
    assert.equal(await text('[data-test=file-backup]'), '/sitepack/.assets/photo.pvqimg-source.png')

    await click('[data-test=flip-h]')
    await click('[data-test=export-scale] label:nth-child(3)') // 50 %
    await waitFor('the scale', async () => (await text('[data-test=image-status]')).includes('保存比例 50%'))
    await click('[data-test=save]')
    await waitFor('the saved badge', async () => (await text('[data-test=image-badge]')) === '已保存')

    assert.deepEqual(readFileSync(join(assets, 'photo.pvqimg-source.png')), original)
    const sidecar = JSON.parse(readFileSync(join(assets, 'photo.pvqimg.json'), 'utf8'))
    assert.equal(sidecar.sourcePath, '/sitepack/.assets/photo.pvqimg-source.png')
    assert.deepEqual(sidecar.flip, { horizontal: true, vertical: false })
    assert.equal(sidecar.exportScale, 50)
    const saved = readFileSync(join(assets, 'photo.png'))
    assert.equal(saved.readUInt32BE(16), 100) // PNG width at 50 %
    assert.equal(saved.readUInt32BE(20), 50)
    assert.deepEqual([...readFileSync(join(assets, 'thumb_1.jpg')).subarray(0, 2)], [0xff, 0xd8])

    await s.switchTo(mainHandle)
    const updates = await waitFor('the update event in main', () => s.execute('return window.__updates.length ? window.__updates : null'))
    assert.equal(updates.length, 1)
    assert.equal(updates[0].windowLabel, 'image-editor-7')
    assert.deepEqual({ ...updates[0].payload, savedAt: 0 }, { assetId: 7, assetPath: ASSET, previewPath: THUMB, savedAt: 0 })
  })

  test('reopening restores the project, shown as saved', async () => {
    await reloadEditor()
    await ready()
    assert.equal(await text('[data-test=image-project]'), '已恢复上次编辑工程')
    assert.equal(await text('[data-test=image-badge]'), '已保存')
    assert.match(await text('[data-test=image-status]'), /保存比例 50%/)
  })

  test('a lost sidecar keeps the earlier original beside the new backup', async () => {
    const original = readFileSync(join(assets, 'photo.pvqimg-source.png'))
    rmSync(join(assets, 'photo.pvqimg.json'))
    await reloadEditor()
    await ready()
    assert.equal(await text('[data-test=image-project]'), '正在直接编辑当前图片')
    const current = readFileSync(join(assets, 'photo.png'))
    await click('[data-test=save]')
    await waitFor('the saved badge', async () => (await text('[data-test=image-badge]')) === '已保存')
    const aside = readdirSync(assets).filter((n) => /^photo\.pvqimg-source\.\d{8}-\d{6}(-\d+)?\.png$/.test(n))
    assert.equal(aside.length, 1, readdirSync(assets).join(', '))
    assert.deepEqual(readFileSync(join(assets, aside[0])), original)
    assert.deepEqual(readFileSync(join(assets, 'photo.pvqimg-source.png')), current)
    assert.ok(existsSync(join(assets, 'photo.pvqimg.json')))
  })

  test('bad input ends in the error view: no asset path, a .png that is no image', async () => {
    await s.switchTo(editorHandle)
    const cases = [
      ['#/test-image?assetId=9', '缺少 assetPath 参数'],
      ['#/test-image?assetId=9&assetPath=' + encodeURIComponent('/sitepack/.assets/fake.png'), '图片解析失败'],
    ]
    writeFileSync(join(assets, 'fake.png'), 'not an image')
    for (const [hash, message] of cases) {
      await s.execute('location.hash = arguments[0]; location.reload(); return true', [hash])
      await waitFor(`the error ${message}`, async () => (await text('[data-test=image-error-text]')) === message)
      assert.match(await text('[data-test=image-error]'), /^图片编辑器加载失败/)
    }
    await s.switchTo(mainHandle)
  })

  test('the careful file operations: createNew and rename refuse an existing target', async () => {
    const r = await inPage(
      s,
      `const d = arguments[0]; const out = [];
       const t = (p) => p.then(() => 'ok', (e) => String(e));
       out.push(await t(__PVQ__.fs.writeFile(d + '/new.bin', 'a', { createNew: true })));
       out.push(await t(__PVQ__.fs.writeFile(d + '/new.bin', 'b', { createNew: true })));
       out.push(await t(__PVQ__.fs.rename(d + '/new.bin', d + '/thumb_1.jpg')));
       out.push(await t(__PVQ__.fs.rename(d + '/new.bin', d + '/moved.bin')));
       return out`,
      [assets],
    )
    assert.deepEqual(r, ['ok', `file exists: ${assets}/new.bin`, `file exists: ${assets}/thumb_1.jpg`, 'ok'])
    assert.equal(readFileSync(join(assets, 'moved.bin'), 'utf8'), 'a')
    const refused = await inPage(s, `return await __PVQ__.fs.rename(arguments[0] + '/moved.bin', arguments[1]).then(() => 'ok', (e) => String(e))`, [
      assets,
      join(home.dataDir, 'pvq.db'),
    ])
    assert.notEqual(refused, 'ok')
  })
})
