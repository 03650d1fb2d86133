// The asset library page in the real program: cards, footer, type and group filters, search,
// and " 编辑 " opening one image editor window per image.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { before, describe, test } from 'node:test'
import { appLogEntries, inPage, PNG_1X1, run, useApp, waitFor, wavTone } from './lib/harness.mjs'
import { click, elementId } from './lib/elements.mjs'
import { glbBox } from './lib/scene.mjs'

// Same size text as the page: B, KB and MB, 1024-based, one decimal.
const sizeText = (n) => (n < 1024 ? `${n} B` : n < 1048576 ? `${(n / 1024).toFixed(1)} KB` : `${(n / 1048576).toFixed(1)} MB`)

describe('asset library page', () => {
  const ctx = useApp({
    prepare: (home) => {
      // In the program's data folder: the page may read no file elsewhere unless picked in a dialog.
      mkdirSync(home.dataDir, { recursive: true })
      writeFileSync(join(home.dataDir, 'Poster.png'), PNG_1X1)
      writeFileSync(join(home.dataDir, 'Tone.wav'), wavTone(1))
      writeFileSync(join(home.dataDir, 'Box.glb'), glbBox())
    },
  })
  let s
  let uploaded

  const cards = () =>
    ctx.s.execute(`return Array.from(document.querySelectorAll('.asset-card')).map((c) => c.querySelector('.card-name').textContent.trim())`)
  const textOf = (css) => ctx.s.execute(`const e = document.querySelector(arguments[0]); return e && e.textContent.trim()`, [css])
  const showsCards = (names) =>
    waitFor(`the cards ${names.join(', ')}`, async () => JSON.stringify((await cards()).sort()) === JSON.stringify([...names].sort()))

  before(async () => {
    s = ctx.s
    uploaded = await inPage(
      s,
      `const [root] = arguments
       const group = await __PVQ__.invoke('create_asset_group', { name: '展台' })
       const up = (file, groupId) => __PVQ__.invoke('upload_asset_from_path', { sourcePath: root + '/' + file, name: null, tags: null, groupId })
       return { group, image: await up('Poster.png', null), audio: await up('Tone.wav', null), model: await up('Box.glb', group.id) }`,
      [ctx.home.dataDir],
    )
    await s.execute(`location.hash = '#/admin'; return true`)
    await click(s, '[data-test="menu-assets"]')
    await showsCards(['Poster', 'Tone', 'Box'])
  })

  test('cards, footer and the actions each kind of asset gets', async () => {
    const total = uploaded.image.file_size + uploaded.audio.file_size + uploaded.model.file_size
    assert.equal(await textOf('[data-test="footer"]'), `共 3 个资源，总大小 ${sizeText(total)}`)
    assert.equal(await textOf('[data-test="summary"]'), '当前结果 3 项，已选 0 项')
    assert.equal(await textOf('[data-test="caption"]'), '全部目录')
    const actions = await s.execute(`return Object.fromEntries(Array.from(document.querySelectorAll('.asset-card')).map((c) =>
      [c.querySelector('.card-name').textContent.trim(), Array.from(c.querySelectorAll('.card-actions [data-test]')).map((b) => b.dataset.test)]))`)
    assert.deepEqual(actions, {
      Poster: ['edit-image', 'rename', 'delete'],
      Tone: ['rename', 'delete'],
      Box: ['blender', 'rename', 'delete'],
    })
    const box = await textOf(`[data-test="card-${uploaded.model.id}"]`)
    assert.match(box, /模型\s*展台/)
    // The image's card shows its thumbnail read from the file's bytes.
    await waitFor('the image thumbnail', () =>
      s.execute(
        `const img = document.querySelector('[data-test="card-${uploaded.image.id}"] img'); return !!img && img.src.startsWith('blob:') && img.complete && img.naturalWidth > 0`,
      ),
    )
  })

  test('type, group and search filters', async () => {
    await click(s, '[data-test="type-filter"] label:nth-child(5)')
    await showsCards(['Poster'])
    await click(s, '[data-test="type-filter"] label:nth-child(1)')
    await showsCards(['Poster', 'Tone', 'Box'])
    await click(s, `[data-test="group-${uploaded.group.id}"]`)
    await showsCards(['Box'])
    assert.equal(await textOf('[data-test="caption"]'), '展台')
    await click(s, '[data-test="group-ungrouped"]')
    await showsCards(['Poster', 'Tone'])
    const search = await elementId(s, 'input[data-test="search"]')
    await s.cmd('POST', `/element/${search}/value`, { text: 'Ton\uE007' })
    await showsCards(['Tone'])
    await click(s, '[data-test="group-all"]')
    await showsCards(['Tone'])
    // Typed away (three backspaces), then Enter: the search is empty again.
    await s.cmd('POST', `/element/${search}/value`, { text: '\uE003\uE003\uE003\uE007' })
    await showsCards(['Poster', 'Tone', 'Box'])
  })

  test('with many assets only the cards on screen are made; a card scrolled to is selected and deleted', async () => {
    const bulk = await inPage(
      s,
      `const [root] = arguments
       const out = []
       for (let i = 0; i < 150; i++)
         out.push(await __PVQ__.invoke('upload_asset_from_path', { sourcePath: root + '/Tone.wav', name: 'bulk ' + String(i).padStart(3, '0'), tags: null, groupId: null }))
       return out.map((a) => a.id)`,
      [ctx.home.dataDir],
    )
    const summary = (n, picked) =>
      waitFor(`${n} listed, ${picked} selected`, async () => (await textOf('[data-test="summary"]')) === `当前结果 ${n} 项，已选 ${picked} 项`)
    // The list is read again on a change of group.
    await click(s, '[data-test="group-ungrouped"]')
    await summary(152, 0)
    await click(s, '[data-test="group-all"]')
    await summary(153, 0)
    await waitFor('the grid without its loading mask', () => s.execute(`return !document.querySelector('[data-test="grid"] .el-loading-mask')`))
    // Measured: padding stands for the cards off screen.
    const made = await waitFor('the cards on screen', async () => {
      const [n, padded] = await s.execute(
        `return [document.querySelectorAll('.asset-card').length, parseFloat(document.querySelector('[data-test="grid"]').style.paddingBottom) > 0]`,
      )
      return n > 0 && padded && n
    })
    assert.ok(made < 153, `only the cards on screen are made (${made})`)

    // The oldest card is at the end of the grid: scrolled to, it is made and can be ticked.
    const last = `[data-test="card-${uploaded.image.id}"]`
    await waitFor('the last card', () =>
      s.execute(`document.querySelector('[data-test="footer"]').scrollIntoView({ block: 'end' }); return !!document.querySelector(arguments[0])`, [
        last,
      ]),
    )
    await click(s, `${last} .card-name`)
    await summary(153, 1)
    // Selecting all takes the cards off screen too.
    await click(s, '[data-test="select-all"]')
    await summary(153, 153)
    await click(s, '[data-test="clear-selection"]')
    await summary(153, 0)

    // A card near the end is deleted through its own button.
    const [testId, name] = await s.execute(
      `const card = [...document.querySelectorAll('.asset-card')].filter((c) => c.querySelector('.card-name').textContent.trim().startsWith('bulk ')).at(-1)
       return [card.dataset.test, card.querySelector('.card-name').textContent.trim()]`,
    )
    const target = `[data-test="${testId}"]`
    await click(s, `${target} [data-test="delete"]`)
    await waitFor('the confirmation', async () => (await textOf('.el-message-box__message')) === `确定删除 "${name}"？此操作不可恢复。`)
    await click(s, '.el-message-box__btns .el-button--primary')
    await summary(152, 0)
    assert.equal(await s.execute(`return !!document.querySelector(arguments[0])`, [target]), false)

    // Back to the three assets the other tests use.
    const left = bulk.filter((id) => `card-${id}` !== testId)
    assert.equal(left.length, 149)
    await inPage(s, `for (const id of arguments[0]) await __PVQ__.invoke('delete_asset', { id }); return true`, [left])
    await s.execute(`document.querySelector('[data-test="asset-library"]').scrollIntoView(); return true`)
    await click(s, '[data-test="group-ungrouped"]')
    await showsCards(['Poster', 'Tone'])
    await click(s, '[data-test="group-all"]')
    await showsCards(['Poster', 'Tone', 'Box'])
  })

  test('" 编辑 " opens the image editor window once; a second click brings it to the front', async () => {
    const title = 'Poster - 图片编辑'
    const label = `image-editor-${uploaded.image.id}`
    const before = (await s.handles()).length
    // The grid's loading mask fades out after the last reload; a click must reach the card.
    await waitFor('the grid without its loading mask', () => s.execute(`return !document.querySelector('[data-test="grid"] .el-loading-mask')`))
    await click(s, `[data-test="card-${uploaded.image.id}"] [data-test="edit-image"]`)
    await waitFor('the editor window', async () => (await s.handles()).length === before + 1)
    const windowsTitled = async () => {
      const r = await run('xdotool', ['search', '--name', `^${title}$`], { DISPLAY: ctx.display.display })
      return r.stdout.trim().split('\n').filter(Boolean).length
    }
    await waitFor('the editor window titled by its asset', async () => (await windowsTitled()) === 1)
    assert.equal(await inPage(s, `return await __PVQ__.window.getByLabel(arguments[0])`, [label]), true)

    await click(s, `[data-test="card-${uploaded.image.id}"] [data-test="edit-image"]`)
    await waitFor('the window brought to the front', () =>
      appLogEntries(ctx.home).some((e) => e.message.startsWith('[AssetLibrary] 图片编辑窗口已打开，切换到前台:') && e.message.includes(label)),
    )
    assert.equal((await s.handles()).length, before + 1)
    assert.equal(await windowsTitled(), 1)
  })
})
