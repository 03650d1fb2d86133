// The exhibit manager in the real program: the list and its actions, adding an exhibit whose model
// is picked in the asset picker, and a file made in the page dropped on the preview zone.
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { before, describe, test } from 'node:test'
import { inPage, invokeHeadless, PNG_1X1, useApp, waitFor } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'
import { adminPages } from './lib/admin.mjs'
import { exhibitRecord } from './lib/exhibits.mjs'
import { glbBox } from './lib/scene.mjs'

const NAMES = ['甲展品', '乙展品', '丙展品']
const ROWS = '.exhibit-table .el-table__body-wrapper tbody tr'

describe('exhibit manager', () => {
  const ctx = useApp({
    prepare: async (home) => {
      for (const [i, name] of NAMES.entries()) {
        await invokeHeadless(home, 'save_exhibit', { item: exhibitRecord({ project_name: name, sort_order: i }) })
      }
      // In the program's data folder: the page may read no file elsewhere unless picked in a dialog.
      writeFileSync(join(home.dataDir, 'Chair.glb'), glbBox())
    },
  })
  let s
  before(async () => {
    s = ctx.s
    await s.execute(`location.hash = '#/admin'; return true`)
    await waitFor('the listed exhibits', () => s.execute(`return document.querySelectorAll(arguments[0]).length === 3`, [ROWS]))
  })

  const exhibits = () => inPage(s, `return await __PVQ__.invoke('get_exhibits')`)
  const shownNames = () =>
    s.execute(`return Array.from(document.querySelectorAll(arguments[0])).map((r) => r.querySelector('.project-name').textContent.trim())`, [ROWS])
  const inRow = (row, test) => `${ROWS}:nth-child(${row + 1}) [data-test="${test}"]`
  const admin = adminPages(() => s)
  // Waits until a transient message with exactly this text is shown.
  const message = (text) => admin.message(text)
  const dialogShown = () =>
    s.execute(`const d = document.querySelector('.exhibit-dialog'); return !!d && d.offsetParent !== null && !d.closest('[style*="display: none"]')`)

  test('reorder, default, enabled, loop and delete reach the catalogue', async () => {
    assert.deepEqual(await shownNames(), NAMES)

    await click(s, inRow(0, 'move-down'))
    await message('排序已保存')
    assert.deepEqual(await shownNames(), [NAMES[1], NAMES[0], NAMES[2]])
    assert.deepEqual(
      (await exhibits()).map((e) => [e.project_name, e.sort_order]),
      [
        [NAMES[1], 0],
        [NAMES[0], 1],
        [NAMES[2], 2],
      ],
    )

    await click(s, inRow(2, 'default'))
    await message(`"${NAMES[2]}" 已设为默认显示产品`)
    assert.deepEqual(
      (await exhibits()).map((e) => e.is_default),
      [0, 0, 1],
    )
    await waitFor('the default box locked', () =>
      s.execute(`return !!document.querySelector(arguments[0] + ' input:disabled')`, [inRow(2, 'default')]),
    )

    await click(s, inRow(0, 'enabled'))
    await message('展品已禁用')
    await click(s, inRow(0, 'loop'))
    await message('展品已移出循环播放')
    const first = (await exhibits())[0]
    assert.deepEqual([first.project_name, first.is_enabled, first.include_in_loop], [NAMES[1], 0, 0])

    await click(s, inRow(1, 'delete'))
    await admin.messageBox.shown(`确定要删除展品"${NAMES[0]}"吗？`)
    await admin.messageBox.confirm()
    await message('删除成功')
    assert.deepEqual(
      (await exhibits()).map((e) => e.project_name),
      [NAMES[1], NAMES[2]],
    )
    await waitFor('the list without it', async () => (await shownNames()).length === 2)
  })

  test('adding an exhibit whose model is picked in the asset picker stores one record', async () => {
    const model = await inPage(
      s,
      `return await __PVQ__.invoke('upload_asset_from_path', { sourcePath: arguments[0], name: null, tags: null, groupId: null })`,
      [join(ctx.home.dataDir, 'Chair.glb')],
    )
    const before = (await exhibits()).length
    await click(s, '[data-test="add"]')
    await waitFor('the add dialog', dialogShown)
    await click(s, '[data-test="pick-model"]')
    await click(s, `.asset-picker [data-test="picker-card-${model.id}"]`)
    await click(s, '.asset-picker [data-test="picker-confirm"]')
    await message('文件已从资产库关联')
    await waitFor('the model file information', () =>
      s.execute(`const t = document.querySelector('[data-test="info-model"]'); return !!t && t.textContent.includes('GLB')`),
    )
    await click(s, '[data-test="save"]')
    await message('添加成功')
    const after = await exhibits()
    assert.equal(after.length, before + 1)
    const added = after.find((e) => /^exhibit_\d+$/.test(e.project_name))
    assert.ok(added, JSON.stringify(after))
    assert.equal(added.item_type, 'm3d')
    assert.ok(added.model_path.endsWith(model.file_path.slice('/sitepack'.length)), added.model_path)
    await waitFor('the dialog closed', async () => !(await dialogShown()))
  })

  test('a file made in the page and dropped on the preview zone goes up as bytes and is linked', async () => {
    await click(s, inRow(0, 'edit'))
    await waitFor('the edit dialog', dialogShown)
    await inPage(
      s,
      `const file = new File([new Uint8Array(arguments[0])], 'dot.png', { type: 'image/png' });
       const transfer = new DataTransfer();
       transfer.items.add(file);
       const zone = document.querySelector('[data-test="drop-preview"]');
       zone.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));`,
      [Array.from(PNG_1X1)],
    )
    await message('预览图已上传到资产库并关联')
    const [row] = await exhibits()
    assert.match(row.preview_path, /\/sitepack\/\.assets\/thumb_\d+(_\d+)?\.jpg$/)
    const images = await inPage(s, `return await __PVQ__.invoke('list_assets', { assetType: 'image' })`)
    assert.deepEqual(
      images.map((a) => a.original_name),
      ['dot.png'],
    )
    const log = readFileSync(join(ctx.home.dataDir, 'logs', 'backend.log'), 'utf8')
    assert.match(log, /\[upload_asset\] 开始上传资产: original_name=dot\.png, size=\d+ bytes/)
    await waitFor('the dialog preview', () =>
      s.execute(`const i = document.querySelector('[data-test="preview-image"]'); return !!i && i.src.startsWith('blob:') && i.naturalWidth > 0`),
    )
  })

  test('with many exhibits only the rows on screen are made; the last row keeps its number and moves up', async () => {
    const before = (await exhibits()).length
    const extra = Array.from({ length: 60 }, (_, i) => exhibitRecord({ project_name: `批量 ${String(i).padStart(2, '0')}`, sort_order: 100 + i }))
    await inPage(s, `for (const item of arguments[0]) await __PVQ__.invoke('save_exhibit', { item }); return true`, [extra])
    const total = before + 60
    // A fresh page: the dialog of the test before may still be open.
    await s.execute(`location.reload(); return true`)
    await waitFor('the manager again', () => s.execute(`return !!document.querySelector('[data-test="exhibit-table"]')`))
    // Measured: the rows on screen are made and padding stands for the rest.
    const made = await waitFor('the rows on screen', async () => {
      const [n, padded] = await s.execute(
        `const t = document.querySelector('.exhibit-table'); return [document.querySelectorAll(arguments[0]).length, parseFloat(t.style.getPropertyValue('--rows-after')) > 0]`,
        [ROWS],
      )
      return n > 0 && padded && n
    })
    assert.ok(made < total, `only the rows on screen are made (${made} of ${total})`)
    const lastName = '批量 59'
    const lastRow = () =>
      s.execute(
        `document.querySelector('[data-test="exhibit-table"]').scrollIntoView({ block: 'end' })
         const rows = Array.from(document.querySelectorAll(arguments[0]))
         const row = rows.find((r) => r.querySelector('.project-name').textContent.trim() === arguments[1])
         return row ? [row.querySelector('.order-number').textContent.trim(), rows.indexOf(row), row.querySelector('[data-test="move-down"]').disabled] : null`,
        [ROWS, lastName],
      )
    const [number, , downDisabled] = await waitFor('the last row', lastRow)
    assert.equal(number, String(total))
    assert.equal(downDisabled, true)
    // The button of the row found by its name and pressed in the same step: the driver's own click
    // first scrolls its target into view, which moves the table's window of rows under it.
    await s.execute(
      `Array.from(document.querySelectorAll(arguments[0])).find((r) => r.querySelector('.project-name').textContent.trim() === arguments[1]).querySelector('[data-test="move-up"]').click(); return true`,
      [ROWS, lastName],
    )
    await waitFor('the order stored', async () => {
      const names = (await exhibits()).map((e) => e.project_name)
      return names.at(-2) === lastName && names.at(-1) === '批量 58'
    })
    const [movedNumber] = await waitFor('the moved row', lastRow)
    assert.equal(movedNumber, String(total - 1))
  })
})
