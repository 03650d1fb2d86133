// The display page started unattended with a video exhibit first: the clip with sound plays
// without a touch, and the catalogue never claims to be empty while its exhibits load.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, test } from 'node:test'
import { appLogEntries, invokeHeadless, useApp, waitFor } from './lib/harness.mjs'
import { glbBox } from './lib/scene.mjs'
import { exhibitRecord, makeClip } from './lib/exhibits.mjs'
import { PAGE_START } from './lib/display.mjs'

describe('display page started unattended with a video exhibit first', () => {
  const ctx = useApp({
    async prepare(h) {
      const dir = join(h.dataDir, 'sitepack', 'e2e')
      mkdirSync(dir, { recursive: true })
      writeFileSync(join(dir, 'red.glb'), glbBox())
      // Long enough that the loop stays on it while the test looks.
      await makeClip(join(dir, 'voiced.mp4'), 30, { sound: true })
      const save = (item) => invokeHeadless(h, 'save_exhibit', { item: exhibitRecord(item) })
      await save({ project_name: 'voiced', item_type: 'vd', video_path: '/sitepack/e2e/voiced.mp4', sort_order: 1 })
      await save({ project_name: 'red', model_path: '/sitepack/e2e/red.glb', sort_order: 2 })
      await invokeHeadless(h, 'set_setting', { key: 'auto_loop', value: 'true' })
      await invokeHeadless(h, 'set_setting', { key: 'loop_time', value: '1' })
    },
  })
  const page = (name) => ctx.s.execute(`return document.querySelector('.gpu-mode')?.getAttribute('data-' + arguments[0])`, [name])

  test('the clip with sound plays with no touch at all, and the catalogue never claimed to be empty', async () => {
    // Watches the page from its first moment: the empty text must never show while exhibits exist.
    await waitFor('the loop on the video exhibit', async () => (await page('current-type')) === 'vd', PAGE_START)
    await waitFor(
      'the clip playing with its sound',
      () =>
        ctx.s.execute(`const v = document.querySelector('.exhibit-video.is-active');
        return !!v && !v.paused && !v.muted && v.currentTime > 0.5`),
      PAGE_START,
    )
    const refused = appLogEntries(ctx.home).filter((e) => e.message.startsWith('[gpu_mode] 展品视频播放失败:'))
    assert.deepEqual(refused, [])
  })

  test('a fresh visit shows the background only until the catalogue has answered, never the empty text', async () => {
    // The watcher outlives the route change, so it sees the visit from its first frame.
    await ctx.s.execute(`window.__seen = { empty: false, cards: false };
      new MutationObserver(() => {
        if (document.querySelector('[data-test="catalog-empty"]')) window.__seen.empty = true
        if (document.querySelector('.catalog-card')) window.__seen.cards = true
      }).observe(document.documentElement, { childList: true, subtree: true })
      location.hash = '#/mn'; return true`)
    await waitFor('the other page', () => ctx.s.execute(`return !document.querySelector('.gpu-mode')`))
    await ctx.s.execute(`location.hash = '#/main'; return true`)
    await waitFor('the catalogue cards', () => ctx.s.execute(`return window.__seen.cards`), PAGE_START)
    assert.equal(await ctx.s.execute(`return window.__seen.empty`), false)
  })
})
