// The exhibit configuration page and the display page's editor mode in the real program: saving
// the defaults, adding a point, a JSON edit, and placing a point's label on the scene.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, test } from 'node:test'
import { appLogEntries, inPage, invokeHeadless, useApp, waitFor } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'
import { exhibitRecord } from './lib/exhibits.mjs'
import { glbBox } from './lib/scene.mjs'

// The display page builds a software WebGL scene before its data: slow on a busy machine.
const SLOW = { bound: 120000 }
const ids = {}

describe('exhibit configuration', () => {
  const ctx = useApp({
    async prepare(h) {
      const dir = join(h.dataDir, 'sitepack', 'e2e')
      mkdirSync(dir, { recursive: true })
      writeFileSync(join(dir, 'box.glb'), glbBox())
      const save = async (item, config) => {
        const id = await invokeHeadless(h, 'save_exhibit', { item: exhibitRecord(item) })
        if (config) await invokeHeadless(h, 'save_exhibit_config', { exhibitId: id, config })
        return id
      }
      ids.bare = await save({ project_name: 'bare', model_path: '/sitepack/e2e/box.glb', sort_order: 1 })
      const point = (name, x) => ({ name, screenPos: { x, y: 0.4 } })
      ids.parts = await save(
        { project_name: 'parts', model_path: '/sitepack/e2e/box.glb', sort_order: 2 },
        { name: '零件', plus: true, plus_tpoints: { Part001: point('一', 0.3), Part002: point('二', 0.5), Part004: point('四', 0.7) } },
      )
      ids.clip = await save({ project_name: 'clip', item_type: 'vd', sort_order: 3 }, { name: '短片', video: { mode: 'loop' } })
    },
  })
  const s = () => ctx.s
  const explained = (promise) =>
    promise.catch((e) => {
      const lines = appLogEntries(ctx.home)
        .filter((l) => l.level !== 'DEBUG')
        .slice(-25)
        .map((l) => `${l.level} ${l.message}`)
      throw new Error(`${e.message}\n${lines.join('\n')}`)
    })
  const stored = (id) => inPage(s(), `return await __PVQ__.invoke('get_exhibit_config', { exhibitId: arguments[0] })`, [id])
  const hash = () => s().execute(`return decodeURIComponent(location.hash)`)

  async function openConfig(id, name) {
    await s().execute(`location.hash = '#/mn'; return true`)
    await waitFor('the other page', () => s().execute(`return !document.querySelector('[data-test="exhibit-config-page"]')`))
    await s().execute(`location.hash = arguments[0]; return true`, [`#/exhibit-config/${id}/${name}?returnTo=%2Fadmin`])
    await explained(waitFor('the configuration tabs', () => s().execute(`return !!document.querySelector('.el-tabs__item')`), SLOW))
  }

  // A tab header sits under the transient messages of the previous save: chosen by script.
  const press = (css) =>
    waitFor(`a press on ${css}`, () => s().execute(`const t = document.querySelector(arguments[0]); t?.click(); return !!t`, [css]))
  const openTab = (name) => press(`#tab-${name}`)

  async function saveAndWait(id, done) {
    await click(s(), '[data-test="config-save"]')
    return waitFor('the saved configuration', async () => {
      const doc = await stored(id)
      return done(doc) && doc
    })
  }

  test('saving a bare configuration stores the defaults', async () => {
    await openConfig(ids.bare, 'bare')
    assert.equal(await s().execute(`return document.querySelector('[data-test="config-title"]').textContent`), 'bare - 展品配置')
    const doc = await saveAndWait(ids.bare, (d) => !!d.buttonsPosition)
    assert.deepEqual(doc.buttonsPosition, { left: '20px', top: '30%' })
    assert.deepEqual(doc.plus_anim, { fps: 30, spite: [1, 50, 51, 100], idel: [101, 200] })
    assert.equal(Object.keys(doc.render_quality).length, 27)
  })

  test('添加标注点 after Part001, Part002 and Part004 adds Part005 named 标注点4', async () => {
    await openConfig(ids.parts, 'parts')
    await openTab('tpoints')
    await click(s(), '[data-test="add-tpoint"]')
    const doc = await saveAndWait(ids.parts, (d) => !!d.plus_tpoints?.Part005)
    assert.deepEqual(Object.keys(doc.plus_tpoints).sort(), ['Part001', 'Part002', 'Part004', 'Part005'])
    assert.equal(doc.plus_tpoints.Part005.name, '标注点4')
  })

  test('a JSON edit of an older video document saves playMode once as mode click', async () => {
    await openConfig(ids.clip, 'clip')
    await openTab('json')
    const area = '.json-text textarea'
    await waitFor('the JSON text', () => s().execute(`return !!document.querySelector(arguments[0])`, [area]))
    await s().execute(
      `const ta = document.querySelector(arguments[0]);
       const doc = JSON.parse(ta.value);
       delete doc.video.mode;
       doc.video.playMode = 'once';
       ta.focus();
       ta.value = JSON.stringify(doc);
       ta.dispatchEvent(new Event('input', { bubbles: true }));
       ta.blur();
       return true`,
      [area],
    )
    const doc = await saveAndWait(ids.clip, (d) => d.video?.mode === 'click')
    assert.equal(doc.video.mode, 'click')
  })

  test('editor mode places a point: the label dragged to the corner is clamped and stored, then saved and back', async () => {
    await openConfig(ids.parts, 'parts')
    await openTab('tpoints')
    await press('[data-test="edit-position"]')
    await explained(waitFor('the position toolbar', () => s().execute(`return !!document.querySelector('[data-test="position-toolbar"]')`), SLOW))
    assert.match(await hash(), /^#\/main\?editor=1&lockExhibitId=\d+&returnTo=\/exhibit-config\/\d+\/parts.*&editPoint=Part001$/)
    const label = '[data-test="label-Part001"]'
    await explained(waitFor('the edited label', () => s().execute(`return !!document.querySelector(arguments[0])`, [label]), SLOW))
    // A primary-button drag from the label to beyond the bottom-left corner of the window.
    await s().execute(
      `const el = document.querySelector(arguments[0]);
       const r = el.getBoundingClientRect();
       const at = (type, x, y, target) => target.dispatchEvent(new PointerEvent(type, { button: 0, buttons: 1, clientX: x, clientY: y, bubbles: true, cancelable: true }));
       at('pointerdown', r.left + 4, r.top + 4, el);
       at('pointermove', -50, innerHeight + 50, window);
       at('pointerup', -50, innerHeight + 50, window);
       return true`,
      [label],
    )
    await click(s(), '[data-test="position-confirm"]')
    const doc = await waitFor('the stored position', async () => {
      const d = await stored(ids.parts)
      return d.plus_tpoints?.Part001?.screenPos?.x === 0.05 && d
    })
    assert.deepEqual(doc.plus_tpoints.Part001.screenPos, { x: 0.05, y: 0.95 })
    await click(s(), '[data-test="editor-expand"]')
    await click(s(), '[data-test="editor-save"]')
    await waitFor('the save message', () =>
      s().execute(`return [...document.querySelectorAll('.el-message')].some((m) => m.textContent.includes('配置保存成功'))`),
    )
    await click(s(), '[data-test="editor-back"]')
    await waitFor('the configuration page again', async () => /^#\/exhibit-config\/\d+\/parts\?returnTo=/.test(await hash()))
    await waitFor('its tabs', () => s().execute(`return !!document.querySelector('[data-test="exhibit-config-page"] .el-tabs__item')`))
  })
})
