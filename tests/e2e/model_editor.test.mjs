// The model editor window opened through the shell on a GLB in sitepack: tree, statistics, an
// edit of the X position and its undo.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { before, describe, test } from 'node:test'
import { answerDialog, inPage, useApp, waitFor } from './lib/harness.mjs'
import { glbBox } from './lib/scene.mjs'

describe('model editor', () => {
  const userHome = (home) => join(home.root, 'user')
  const ctx = useApp({
    env: (home) => ({ HOME: userHome(home) }),
    prepare: (home) => {
      mkdirSync(userHome(home))
      mkdirSync(join(home.dataDir, 'sitepack', 'models'), { recursive: true })
      writeFileSync(join(home.dataDir, 'sitepack', 'models', 'box.glb'), glbBox({ size: 100 }))
      writeFileSync(join(home.dataDir, 'sitepack', 'models', 'broken.glb'), glbBox().subarray(0, 60))
    },
  })
  let s

  const text = (sel) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', [sel])
  const click = (sel) => s.execute('document.querySelector(arguments[0]).click(); return true', [sel])

  before(async () => {
    s = ctx.s
    const before = new Set(await s.handles())
    const url = 'index.html#/test-model?assetPath=' + encodeURIComponent('/sitepack/models/box.glb') + '&assetName=box.glb'
    await inPage(s, `await __PVQ__.window.create('model-editor-e2e', { url: arguments[0], title: '模型编辑器', width: 1280, height: 800 })`, [url])
    const handle = await waitFor('the editor window', async () => (await s.handles()).find((h) => !before.has(h)))
    await s.switchTo(handle)
  })

  test('loads the GLB: tree, statistics, no animation', async () => {
    await waitFor('the model to load', async () => (await text('[data-test=model-status]')) === '加载成功', { bound: 90000 })
    assert.equal(await text('[data-test=model-name]'), 'box.glb')
    assert.equal(await text('[data-test=node-count]'), '2 个节点')
    const stats = await text('[data-test=model-stats]')
    assert.match(stats, /Mesh 1/)
    assert.match(stats, /顶点 24/)
    assert.match(stats, /三角形 12/)
    assert.equal(await text('[data-test=clip-name]'), '无动画')
    assert.equal(await text('[data-test=frame]'), '帧 0 / 0')
    assert.ok(await s.execute('return !!document.querySelector(".tree-row[data-node=box]")'))
  })

  test('an X position edit is undone with "撤回"', async () => {
    await click('.tree-row[data-node=box] .tree-label')
    await waitFor('the selection', async () => (await text('[data-test=info-name]')) === 'box')
    await s.execute(
      `const input = document.querySelector('[data-test=position-x] input');
       input.value = '2.5';
       input.dispatchEvent(new Event('input', { bubbles: true }));
       input.dispatchEvent(new Event('change', { bubbles: true }));
       return true`,
    )
    await waitFor('the undo button', () => s.execute('return !document.querySelector("[data-test=undo]").disabled'))
    await click('[data-test=undo]')
    await waitFor('the undo status', async () => (await text('[data-test=model-status]')) === '已撤回: 位置 X')
    const x = await s.execute('return document.querySelector("[data-test=position-x] input").value')
    assert.equal(Number(x), 0)
    assert.ok(await s.execute('return !document.querySelector("[data-test=redo]").disabled'))
  })

  test('exports the model as a new GLB through the save dialog', async () => {
    await click('[data-test=export-glb]')
    await answerDialog(ctx.display.display, '导出GLB', ['Return'])
    await waitFor('the export status', async () => (await text('[data-test=model-status]')) === 'GLB导出成功', { bound: 60000 })
    const file = join(userHome(ctx.home), 'box-edited.glb')
    assert.ok(existsSync(file))
    const bytes = readFileSync(file)
    assert.equal(bytes.subarray(0, 4).toString('latin1'), 'glTF')
    const json = JSON.parse(bytes.subarray(20, 20 + bytes.readUInt32LE(12)).toString('utf8'))
    // The model's own size, not the 3.2 units it is shown at.
    const position = json.accessors[json.meshes[0].primitives[0].attributes.POSITION]
    assert.equal(position.max[0] - position.min[0], 100)
  })

  test('a truncated GLB fails cleanly and leaves the editor empty', async () => {
    await s.execute(`location.hash = '#/test-model?assetPath=' + encodeURIComponent('/sitepack/models/broken.glb'); return true`)
    await s.execute('location.reload(); return true')
    await waitFor('the failure status', async () => ((await text('[data-test=model-status]')) ?? '').startsWith('失败: '), { bound: 60000 })
    assert.equal(await s.execute('return document.querySelectorAll(".tree-row").length'), 0)
    assert.ok(await s.execute('return !document.querySelector("[data-test=reload]").disabled'))
  })
})
