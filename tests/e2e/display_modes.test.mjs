// The display page's modes in the real program: editor mode, settings read at each visit, a video
// exhibit waiting for a touch, and the page scale from the query.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { setTimeout as sleep } from 'node:timers/promises'
import { inPage, waitFor } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'
import { PAGE_START, useDisplayApp } from './lib/display.mjs'

describe('display page modes', () => {
  const d = useDisplayApp()
  const { ctx, explained, page } = d

  test('editor mode shows only the locked exhibit, without catalogue or F4', async () => {
    const id = await inPage(ctx.s, `return (await __PVQ__.invoke('get_exhibits')).find((e) => e.project_name === 'alpha').id`)
    await d.visit(`#/main?editor=1&lockExhibitId=${id}`)
    await explained(waitFor('the locked exhibit', async () => (await page('current-index')) === '0', PAGE_START))
    assert.equal(await page('mode'), 'editor')
    assert.equal(
      await ctx.s.execute(
        `return !!document.querySelector('.catalog-panel') || document.querySelector('.gpu-mode').classList.contains('display-lock')`,
      ),
      false,
    )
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
    await sleep(300)
    assert.match(await ctx.s.execute(`return location.hash`), /^#\/main\?editor=1/)
  })

  test('settings apply at the next visit: with the catalogue off the start exhibit shows, a deleted background gives white', async () => {
    await inPage(
      ctx.s,
      `await __PVQ__.invoke('set_setting', { key: 'catalog_enabled', value: 'false' });
      await __PVQ__.invoke('set_setting', { key: 'default_background_id', value: '999' }); return true`,
    )
    await d.visit()
    await explained(waitFor('the start exhibit', async () => (await page('current-index')) === '0' && (await page('mode')) === 'detail', PAGE_START))
    assert.equal(await ctx.s.execute(`return document.querySelector('[data-test="background-image"]').getAttribute('src')`), '/whitebg.png')
    // The side menu's exhibit list keeps the menu's own title.
    await click(ctx.s, '[data-test="side-fab-button"]')
    await click(ctx.s, '[data-test="side-top-open-main"]')
    assert.equal(await ctx.s.execute(`return document.querySelector('.side-fab-title').innerText`), '请选择')
    await inPage(ctx.s, `await __PVQ__.invoke('set_setting', { key: 'catalog_enabled', value: 'true' }); return true`)
  })

  test('a video exhibit in click mode waits on its first frame and plays once on a touch', async () => {
    await d.openCatalogue()
    await click(ctx.s, '[data-test="card-2"]')
    await explained(waitFor('the waiting clip', async () => (await page('video-state')) === 'click_waiting', PAGE_START))
    const active = `document.querySelector('.exhibit-video.is-active')`
    const waiting = await explained(
      waitFor(
        'the clip ready',
        () =>
          ctx.s.execute(
            `const v = ${active}; return v && v.readyState >= 2 && { paused: v.paused, time: v.currentTime, shown: getComputedStyle(v).display }`,
          ),
        PAGE_START,
      ),
    )
    assert.deepEqual(waiting, { paused: true, time: 0, shown: 'block' })
    // The page notes the clip's advance and its play states as they happen: the whole two-second
    // play can fall between two looks of a test on a busy machine (even between the click and the
    // next look), and the clip then waits on its first frame again.
    await ctx.s.execute(`const v = ${active}; window.__clipPlayed = false; window.__clipStates = [];
      v.addEventListener('timeupdate', () => { if (!v.paused && v.currentTime > 0) window.__clipPlayed = true });
      const root = document.querySelector('.gpu-mode');
      new MutationObserver(() => window.__clipStates.push(root.getAttribute('data-video-state')))
        .observe(root, { attributes: true, attributeFilter: ['data-video-state'] }); return true`)
    await click(ctx.s, '.exhibit-video.is-active')
    await explained(waitFor('the clip playing', () => ctx.s.execute(`return window.__clipPlayed`), PAGE_START))
    await waitFor('the clip back on its first frame', async () => (await page('video-state')) === 'click_waiting', PAGE_START)
    assert.deepEqual(await ctx.s.execute(`return window.__clipStates`), ['click_playing', 'click_waiting'])
  })

  test('the page scale follows the query key scale', async () => {
    await ctx.s.execute(`location.hash = '#/main?scale=3'; return true`)
    await waitFor('scale 2', async () => (await page('page-scale')) === '2', PAGE_START)
    const transform = await ctx.s.execute(`return document.querySelector('.display-shell').style.transform`)
    assert.equal(transform, 'scale(2)')
    // The page restarts on the new query: a script sent while it tears down may be refused, so retry.
    await waitFor('the second query set', () => ctx.s.execute(`location.hash = '#/main?scale=abc'; return true`))
    await waitFor('scale 1', async () => (await page('page-scale')) === '1')
  })
})
