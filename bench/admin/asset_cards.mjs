// The asset library with 2,000 assets (1,000 images) and the asset picker with 2,000 assets (500
// images), from mount until the cards and their thumbnails are in place (the library renders the
// cards on screen; the picker every card), each against a bare grid of the same names. Every
// contender on a fresh page, interleaved over the rounds; medians, spread and ratios printed, with
// the peak of concurrent file reads.
// Run from web/: node ../bench/admin/asset_cards.mjs
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve } from '../../web/tests/browser/harness.mjs'
import { interleaved, loadText, ratio, ROUNDS, spread } from '../lib/rounds.mjs'

const pageDir = fileURLToPath(new URL('../../web/tests/bench/assets/', import.meta.url))
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEklEQVR42mP8z8DwnwEIGBkZAQAXEgL+2k5sOAAAAABJRU5ErkJggg==', 'base64')

const root = await buildPage(pageDir)
const { server, origin } = await serve(root, { '/thumb.png': { type: 'image/png', body: png } })
const { context, close } = await launch()
try {
  const once = (which, count, images) => async () => {
    const page = await context.newPage()
    await page.setViewportSize({ width: 1600, height: 1000 })
    await page.goto(`${origin}/`)
    await page.waitForFunction(() => window.assetBenchReady)
    const r = await page.evaluate(([w, c, i]) => window.assetBench.run(w, c, i), [which, count, images])
    await page.close()
    return r
  }
  console.log(`${ROUNDS} rounds, interleaved, fresh pages; ${loadText()}`)
  const lib = await interleaved({ ours: once('library', 2000, 1000), bare: once('bare', 2000, 1000) })
  console.log(
    `asset library, 2,000 assets (1,000 images): cards on screen (${lib.ours[0].cards}) with thumbnails ${spread(lib.ours, 0)} ms, ` +
      `bare grid of the names (${lib.bare[0].cards} cards) ${spread(lib.bare, 0)} ms; peak concurrent file reads ${Math.max(...lib.ours.map((r) => r.peakReads))} (cap 4)`,
  )
  console.log(`RATIO asset library / bare grid: ${ratio(lib.ours, lib.bare)}`)
  const pick = await interleaved({ ours: once('picker', 2000, 500), bare: once('bare', 2000, 500) })
  console.log(`asset picker, 2,000 assets (500 images): all ${pick.ours[0].cards} cards with thumbnails ${spread(pick.ours, 0)} ms, bare grid ${spread(pick.bare, 0)} ms`)
  console.log(`RATIO asset picker / bare grid: ${ratio(pick.ours, pick.bare)}`)
  console.log(`after the run: ${loadText()}`)
} finally {
  await close()
  server.close()
}
