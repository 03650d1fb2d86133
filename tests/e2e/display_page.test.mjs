// The showcase screen in the real program: it opens on the catalogue of enabled exhibits with
// its cleaned tagline over the stored background, a card shows its model with the neighbour loaded
// ahead and the background's reflection map, and F4 reaches the administration.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { appLogEntries, inPage, waitFor } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'
import { EXHIBIT_MAP, PAGE_START, REFLECTION, useDisplayApp } from './lib/display.mjs'

describe('display page', () => {
  const d = useDisplayApp()
  const { ctx, explained, page } = d

  test('the main window opens on the catalogue of enabled exhibits', async () => {
    await d.openCatalogue({ fresh: false })
    assert.equal(await page('mode'), 'catalog')
    const titles = await ctx.s.execute(`return Array.from(document.querySelectorAll('.catalog-card-title')).map((e) => e.textContent.trim())`)
    assert.deepEqual(titles, ['红盒', '蓝盒', '短片'])
    const lazy = await ctx.s.execute(`return Array.from(document.querySelectorAll('.catalog-card img')).map((i) => i.loading)`)
    assert.deepEqual(lazy, ['lazy'])
    // No WebGPU in this web view: the stored "gpu" default ends on WebGL, at the stored pixel ratio,
    // over the stored default background.
    const scene = await waitFor(
      'the default background',
      () =>
        ctx.s.execute(`const s = window.threeScene; const bg = document.querySelector('[data-test="background-image"]').getAttribute('src');
        return bg.includes('bg.png') && { mode: s.activeMode, ratio: s.renderPixelRatio, bg }`),
      PAGE_START,
    )
    assert.equal(scene.mode, 'webgl')
    assert.ok(Math.abs(scene.ratio - 1.5) < 1e-9)
    assert.ok(appLogEntries(ctx.home).some((e) => e.message.startsWith('[gpu_mode] 当前设备不支持 GPU 模式，已自动切换为 WebGL:')))
  })

  test('the tagline is drawn in isolation and without scripts, frames or script links', async () => {
    await d.openCatalogue({ fresh: false })
    const r = await waitFor('the tagline', () =>
      ctx.s.execute(`const host = document.querySelector('.catalog-tagline .html-css-renderer');
        const root = host && host.shadowRoot; const t = root && root.querySelector('.t');
        if (!t) return null;
        const a = root.querySelector('a');
        const outside = document.createElement('a'); outside.textContent = 'x'; document.body.appendChild(outside);
        const pageLink = getComputedStyle(outside).color; outside.remove();
        return { text: t.textContent, colour: getComputedStyle(t).color, href: a ? a.getAttribute('href') : null,
                 scripts: root.querySelectorAll('script, iframe').length, handlers: root.querySelectorAll('[onerror]').length,
                 ran: window.__taglineScript ?? null, pageLink }`),
    )
    assert.equal(r.text, '欢迎链接')
    assert.equal(r.colour, 'rgb(255, 0, 0)')
    assert.equal(r.scripts, 0)
    assert.equal(r.handlers, 0)
    assert.equal(r.href, null)
    assert.equal(r.ran, null)
    assert.notEqual(r.pageLink, 'rgb(0, 0, 255)')
  })

  test('a card shows its model and loads the neighbour ahead', async () => {
    await d.openCatalogue()
    await click(ctx.s, '[data-test="card-1"]')
    const r = await explained(
      waitFor(
        'the blue model',
        () =>
          inPage(
            ctx.s,
            `const s = window.threeScene; const path = s && s.currentModelPath && s.currentModelPath.value;
         const model = s && s.currentModel && s.currentModel.value;
         if (!path || !String(path).includes('blue.glb') || !model || !model.visible) return null;
         const cached = s.modelCache ? s.modelCache.paths() : [];
         if (!cached.some((p) => p.includes('red.glb'))) return null;
         return { path, mode: document.querySelector('.gpu-mode').dataset.mode, index: document.querySelector('.gpu-mode').dataset.currentIndex,
                  catalogue: !!document.querySelector('.catalog-panel') }`,
          ),
        PAGE_START,
      ),
    )
    assert.deepEqual([r.mode, r.index, r.catalogue], ['detail', '1', false])
    const env = await inPage(ctx.s, `return window.getReflectiveEnvironmentDebugState()`)
    assert.deepEqual(
      [env.currentExhibitHdrMap, env.currentExhibitHdrRotation, env.selectedBackgroundReflectionHdriPath],
      [EXHIBIT_MAP, 45, REFLECTION],
    )
    const scene = await ctx.s.execute(
      `const s = window.threeScene; return [s.currentEnvMapPath, s.currentEnvironmentRotation, s.currentBackgroundHdrPath]`,
    )
    assert.deepEqual(scene, [EXHIBIT_MAP, 45, REFLECTION])
  })

  test('F4 opens the administration and the display page lets go of its scene', async () => {
    await d.openCatalogue()
    await ctx.s.cmd('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: '\uE034' },
            { type: 'keyUp', value: '\uE034' },
          ],
        },
      ],
    })
    await waitFor('the administration', () => ctx.s.execute(`return location.hash === '#/admin' && !!document.querySelector('.admin-layout')`))
    assert.equal(await ctx.s.execute(`return typeof window.threeScene`), 'undefined')
    assert.equal(await ctx.s.execute(`return typeof window.getReflectiveEnvironmentDebugState`), 'undefined')
  })
})
