// The showcase screen in the real program: it opens on the catalogue of enabled exhibits with
// its cleaned tagline, a card shows its exhibit (a model with its neighbours loaded ahead, a video
// waiting for a touch), the page scale follows the query, and F4 reaches the administration.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, test } from 'node:test'
import { setTimeout as sleep } from 'node:timers/promises'
import { PNG_1X1, appLogEntries, inPage, invokeHeadless, useApp, waitFor } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'
import { glbBox } from './lib/scene.mjs'
import { exhibitRecord, makeClip } from './lib/exhibits.mjs'

const TAGLINE_HTML =
  '<div class="t">欢迎<script>window.__taglineScript = 1</script><img src="x" onerror="window.__taglineScript = 2"><a href="javascript:alert(1)">链接</a><iframe src="about:blank"></iframe></div>'
const REFLECTION = 'HDRIs/GSG_PRO_STUDIOS_METAL_010.jpg'
const TAGLINE_CSS = '.t { color: rgb(255, 0, 0); } a { color: rgb(0, 0, 255); }'

describe('display page', () => {
  const ctx = useApp({
    async prepare(h) {
      const dir = join(h.dataDir, 'sitepack', 'e2e')
      mkdirSync(dir, { recursive: true })
      writeFileSync(join(dir, 'red.glb'), glbBox({ color: [0.9, 0.1, 0.1] }))
      writeFileSync(join(dir, 'blue.glb'), glbBox({ color: [0.1, 0.1, 0.9] }))
      writeFileSync(join(dir, 'preview.png'), PNG_1X1)
      await makeClip(join(dir, 'clip.mp4'), 2)
      // The shown name lives in the display configuration, saved after the record.
      const save = async (item, config = {}) => {
        const id = await invokeHeadless(h, 'save_exhibit', { item: exhibitRecord(item) })
        await invokeHeadless(h, 'save_exhibit_config', { exhibitId: id, config })
      }
      await save({ project_name: 'alpha', model_path: '/sitepack/e2e/red.glb', preview_path: '/sitepack/e2e/preview.png', sort_order: 1 }, { name: '红盒' })
      await save({ project_name: 'beta', model_path: '/sitepack/e2e/blue.glb', sort_order: 2 }, { name: '蓝盒' })
      await save({ project_name: 'gamma', model_path: '/sitepack/e2e/red.glb', sort_order: 3, is_enabled: 0 }, { name: '停用' })
      await save({ project_name: 'clip', item_type: 'vd', video_path: '/sitepack/e2e/clip.mp4', sort_order: 4 }, { name: '短片', video: { mode: 'click' } })
      writeFileSync(join(dir, 'bg.png'), PNG_1X1)
      const background = { name: '展厅', preview_path: null, src_path: '/sitepack/e2e/bg.png', item_type: 'img', reflection_hdri_path: REFLECTION, sort_order: 0 }
      const backgroundId = await invokeHeadless(h, 'save_background', { item: background })
      await invokeHeadless(h, 'set_setting', { key: 'default_background_id', value: String(backgroundId) })
      await invokeHeadless(h, 'set_setting', { key: 'render_pixel_ratio', value: '1.5' })
      await invokeHeadless(h, 'set_setting', { key: 'catalog_tagline_enabled', value: 'true' })
      await invokeHeadless(h, 'set_setting', { key: 'catalog_tagline_html', value: TAGLINE_HTML })
      await invokeHeadless(h, 'set_setting', { key: 'catalog_tagline_css', value: TAGLINE_CSS })
    },
  })
  // A failed wait tells what the page logged.
  const explained = (promise) =>
    promise.catch((e) => {
      const lines = appLogEntries(ctx.home).filter((l) => l.level !== 'DEBUG').slice(-25).map((l) => `${l.level} ${l.message}`)
      throw new Error(`${e.message}\n${lines.join('\n')}`)
    })
  const page = (name) => ctx.s.execute(`return document.querySelector('.gpu-mode')?.getAttribute('data-' + arguments[0])`, [name])
  // A fresh visit of the display page: through another route, so the page starts again.
  const openCatalogue = async () => {
    await ctx.s.execute(`location.hash = '#/mn'; return true`)
    await waitFor('the other page', () => ctx.s.execute(`return !document.querySelector('.gpu-mode')`))
    await ctx.s.execute(`location.hash = '#/main'; return true`)
    await waitFor('the catalogue', () => ctx.s.execute(`return document.querySelectorAll('.catalog-card').length > 0`))
  }

  test('the main window opens on the catalogue of enabled exhibits', async () => {
    await openCatalogue()
    assert.equal(await page('mode'), 'catalog')
    const titles = await ctx.s.execute(`return Array.from(document.querySelectorAll('.catalog-card-title')).map((e) => e.textContent.trim())`)
    assert.deepEqual(titles, ['红盒', '蓝盒', '短片'])
    const lazy = await ctx.s.execute(`return Array.from(document.querySelectorAll('.catalog-card img')).map((i) => i.loading)`)
    assert.deepEqual(lazy, ['lazy'])
    // No WebGPU in this web view: the stored "gpu" default ends on WebGL, at the stored pixel ratio,
    // over the stored default background.
    const scene = await waitFor('the default background', () =>
      ctx.s.execute(`const s = window.threeScene; const bg = document.querySelector('[data-test="background-image"]').getAttribute('src');
        return bg.includes('bg.png') && { mode: s.activeMode, ratio: s.renderPixelRatio, bg }`),
    )
    assert.equal(scene.mode, 'webgl')
    assert.ok(Math.abs(scene.ratio - 1.5) < 1e-9)
    assert.ok(appLogEntries(ctx.home).some((e) => e.message.startsWith('[gpu_mode] 当前设备不支持 GPU 模式，已自动切换为 WebGL:')))
  })

  test('the tagline is drawn in isolation and without scripts, frames or script links', async () => {
    await openCatalogue()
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
    await openCatalogue()
    await click(ctx.s, '[data-test="card-1"]')
    const r = await explained(waitFor('the blue model', () =>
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
    ))
    assert.deepEqual([r.mode, r.index, r.catalogue], ['detail', '1', false])
    const env = await inPage(ctx.s, `return window.getReflectiveEnvironmentDebugState()`)
    assert.equal(env.currentExhibitHdrMap, 'HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg')
    assert.equal(env.selectedBackgroundReflectionHdriPath, REFLECTION)
    assert.equal(await ctx.s.execute(`return window.threeScene.currentBackgroundHdrPath`), REFLECTION)
  })

  test('editor mode shows only the locked exhibit, without catalogue or F4', async () => {
    await ctx.s.execute(`location.hash = '#/mn'; return true`)
    await waitFor('the other page', () => ctx.s.execute(`return !document.querySelector('.gpu-mode')`))
    const id = await inPage(ctx.s, `return (await __PVQ__.invoke('get_exhibits')).find((e) => e.project_name === 'alpha').id`)
    await ctx.s.execute(`location.hash = '#/main?editor=1&lockExhibitId=' + arguments[0]; return true`, [id])
    await explained(waitFor('the locked exhibit', async () => (await page('current-index')) === '0'))
    assert.equal(await page('mode'), 'editor')
    assert.equal(await ctx.s.execute(`return !!document.querySelector('.catalog-panel') || document.querySelector('.gpu-mode').classList.contains('display-lock')`), false)
    await ctx.s.cmd('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE034' }, { type: 'keyUp', value: '\uE034' }] }],
    })
    await sleep(300)
    assert.match(await ctx.s.execute(`return location.hash`), /^#\/main\?editor=1/)
  })

  test('settings apply at the next visit: with the catalogue off the start exhibit shows, a deleted background gives white', async () => {
    await inPage(ctx.s, `await __PVQ__.invoke('set_setting', { key: 'catalog_enabled', value: 'false' });
      await __PVQ__.invoke('set_setting', { key: 'default_background_id', value: '999' }); return true`)
    await ctx.s.execute(`location.hash = '#/mn'; return true`)
    await waitFor('the other page', () => ctx.s.execute(`return !document.querySelector('.gpu-mode')`))
    await ctx.s.execute(`location.hash = '#/main'; return true`)
    await explained(waitFor('the start exhibit', async () => (await page('current-index')) === '0' && (await page('mode')) === 'detail'))
    assert.equal(await ctx.s.execute(`return document.querySelector('[data-test="background-image"]').getAttribute('src')`), '/whitebg.png')
    await inPage(ctx.s, `await __PVQ__.invoke('set_setting', { key: 'catalog_enabled', value: 'true' }); return true`)
  })

  test('a video exhibit in click mode waits on its first frame and plays once on a touch', async () => {
    await openCatalogue()
    await click(ctx.s, '[data-test="card-2"]')
    await explained(waitFor('the waiting clip', async () => (await page('video-state')) === 'click_waiting'))
    const active = `document.querySelector('.exhibit-video.is-active')`
    const waiting = await explained(
      waitFor('the clip ready', () =>
        ctx.s.execute(`const v = ${active}; return v && v.readyState >= 2 && { paused: v.paused, time: v.currentTime, shown: getComputedStyle(v).display }`),
      ),
    )
    assert.deepEqual(waiting, { paused: true, time: 0, shown: 'block' })
    await click(ctx.s, '.exhibit-video.is-active')
    assert.equal(await page('video-state'), 'click_playing')
    await waitFor('the clip playing', () => ctx.s.execute(`const v = ${active}; return v && !v.paused && v.currentTime > 0`))
    await waitFor('the clip back on its first frame', async () => (await page('video-state')) === 'click_waiting', { bound: 20000 })
  })

  test('the page scale follows the query key scale', async () => {
    await ctx.s.execute(`location.hash = '#/main?scale=3'; return true`)
    await waitFor('scale 2', async () => (await page('page-scale')) === '2')
    const transform = await ctx.s.execute(`return document.querySelector('.display-shell').style.transform`)
    assert.equal(transform, 'scale(2)')
    await ctx.s.execute(`location.hash = '#/main?scale=abc'; return true`)
    await waitFor('scale 1', async () => (await page('page-scale')) === '1')
  })

  test('F4 opens the administration and the display page lets go of its scene', async () => {
    await openCatalogue()
    await ctx.s.cmd('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE034' }, { type: 'keyUp', value: '\uE034' }] }],
    })
    await waitFor('the administration', () => ctx.s.execute(`return location.hash === '#/admin' && !!document.querySelector('.admin-layout')`))
    assert.equal(await ctx.s.execute(`return typeof window.threeScene`), 'undefined')
    assert.equal(await ctx.s.execute(`return typeof window.getReflectiveEnvironmentDebugState`), 'undefined')
  })
})
