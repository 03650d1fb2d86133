// The display page's two operator overlays in the real program: the mesh-pressure heat map with its
// hotspot dots and summary, and the render diagnostics; switched by Ctrl+Alt+H / Ctrl+Alt+P and
// opened by the `pressure` / `perf` query keys.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, test } from 'node:test'
import { PNG_1X1, appLogEntries, invokeHeadless, useApp, waitFor } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'
import { exhibitRecord } from './lib/exhibits.mjs'
import { glbBox } from './lib/scene.mjs'
import { PAGE_START } from './lib/display.mjs'

describe('display page overlays', () => {
  const ctx = useApp({
    async prepare(h) {
      const dir = join(h.dataDir, 'sitepack', 'e2e')
      mkdirSync(dir, { recursive: true })
      // The estimate passes over a small opaque mesh: a blended one counts as a cost.
      writeFileSync(join(dir, 'glass.glb'), glbBox({ color: [0.2, 0.5, 0.9], alpha: 0.6 }))
      writeFileSync(join(dir, 'preview.png'), PNG_1X1)
      const id = await invokeHeadless(h, 'save_exhibit', {
        item: exhibitRecord({
          project_name: 'glass',
          model_path: '/sitepack/e2e/glass.glb',
          preview_path: '/sitepack/e2e/preview.png',
          sort_order: 1,
        }),
      })
      await invokeHeadless(h, 'save_exhibit_config', { exhibitId: id, config: { name: '玻璃盒' } })
      await invokeHeadless(h, 'set_setting', { key: 'camera_enable_auto_rotate', value: 'false' })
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
  const exists = (css) => s().execute(`return !!document.querySelector(arguments[0])`, [css])
  // label -> value of a panel's rows, or null while the panel is not shown.
  const rowsOf = (panel) =>
    s().execute(
      `const rows = Array.from(document.querySelectorAll('[data-test="' + arguments[0] + '"] .perf-row'));
       return rows.length ? Object.fromEntries(rows.map((r) => [r.children[0].textContent.trim(), r.children[1].textContent.trim()])) : null`,
      [panel],
    )
  // The page's key handler listens on the window from the moment its scene is up (the diagnostic
  // handle appears in the same step); driver key actions have failed on a loaded machine.
  const pageReady = () =>
    explained(waitFor('the scene', () => s().execute(`return !!window.threeScene && !!document.querySelector('.gpu-mode')`), PAGE_START))
  const shortcut = (key) =>
    s().execute(
      `window.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], code: 'Key' + arguments[0].toUpperCase(), ctrlKey: true, altKey: true, bubbles: true })); return true`,
      [key],
    )
  async function visit(hash) {
    await s().execute(`location.hash = '#/mn'; return true`)
    await waitFor('the other page', () => s().execute(`return !document.querySelector('.gpu-mode') && !window.threeScene`))
    await s().execute(`location.hash = arguments[0]; return true`, [hash])
    await pageReady()
    await explained(waitFor('the catalogue', () => exists('[data-test="card-0"]'), PAGE_START))
  }
  async function showExhibit() {
    await click(s(), '[data-test="card-0"]')
    await explained(
      waitFor(
        'the model',
        () => s().execute(`return document.querySelector('.gpu-mode').dataset.currentIndex === '0' && !!window.threeScene.currentModel.value`),
        PAGE_START,
      ),
    )
  }
  // The summary once the estimate has counted the model, with the first hotspot's place and text.
  const hotspotShown = () =>
    explained(
      waitFor(
        'the pressure panel counting the model',
        async () => {
          const rows = await rowsOf('pressure-panel')
          if (!rows || !(Number(rows['活跃 Mesh']) > 0)) return null
          const dot = await s().execute(`const d = document.querySelector('[data-test="hotspot-1"]'); if (!d) return null;
            const r = d.getBoundingClientRect(); const scene = document.querySelector('[data-test="scene"]').getBoundingClientRect();
            return { x: (r.left + r.width / 2 - scene.left) / scene.width, y: (r.top + r.height / 2 - scene.top) / scene.height, text: d.textContent,
                     level: document.querySelector('[data-test="pressure-panel"] .perf-level').textContent.trim() }`)
          return dot && { rows, ...dot }
        },
        PAGE_START,
      ),
    )
  const assertHotspot = (seen) => {
    assert.equal(seen.rows['活跃 Mesh'], '1', JSON.stringify(seen))
    assert.ok(Number(seen.rows['估算 Draw']) >= 2, JSON.stringify(seen))
    // The box stands in the middle of the scene, so does its hotspot.
    assert.ok(Math.abs(seen.x - 0.5) < 0.2 && Math.abs(seen.y - 0.5) < 0.25, JSON.stringify(seen))
    assert.match(seen.text, /#1 box\s*压力 [\d.]+ · 面 12 · 估算 Draw 2\s*透明\/双面/)
    assert.match(seen.level, /^当前等级：.+（估算）$/)
  }

  test('Ctrl+Alt+H and Ctrl+Alt+P switch the pressure map and the diagnostics over an exhibit', async () => {
    await pageReady()
    await explained(waitFor('the catalogue', () => exists('[data-test="card-0"]'), PAGE_START))
    assert.equal(await exists('[data-test="pressure-panel"]'), false)
    assert.equal(await exists('[data-test="diagnostics-panel"]'), false)
    await showExhibit()
    await shortcut('h')
    assertHotspot(await hotspotShown())
    await shortcut('p')
    const diag = await waitFor('the diagnostics', async () => {
      const rows = await rowsOf('diagnostics-panel')
      return rows && rows['Canvas'] !== '0 x 0' && rows
    })
    assert.equal(diag['当前链路'], 'webgl')
    // Both off again: nothing of them stays over the scene.
    await shortcut('h')
    await shortcut('p')
    await waitFor(
      'both overlays gone',
      async () =>
        !(await exists('[data-test="pressure-panel"]')) &&
        !(await exists('[data-test="pressure-layer"]')) &&
        !(await exists('[data-test="diagnostics-panel"]')),
    )
    // Back on, the estimate is made at once for the shown model.
    await shortcut('h')
    assertHotspot(await hotspotShown())
  })

  test('the pressure and perf query keys open both overlays from the start', async () => {
    await visit('#/main?pressure=1&perf=true')
    const empty = await waitFor('the empty pressure panel', () => rowsOf('pressure-panel'))
    assert.equal(empty['活跃 Mesh'], '0')
    assert.equal(
      await s().execute(`return document.querySelector('[data-test="pressure-panel"] .perf-level').textContent.trim()`),
      '当前等级：无数据（估算）',
    )
    assert.ok(await waitFor('the diagnostics', () => rowsOf('diagnostics-panel')))
    await showExhibit()
    assertHotspot(await hotspotShown())
    assert.equal(await exists('[data-test="diagnostics-panel"]'), true)
  })
})
