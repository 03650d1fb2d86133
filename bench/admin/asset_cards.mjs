// The asset library with 2,000 assets (1,000 images) and the asset picker with 2,000 assets (500
// images), from mount until the cards and their thumbnails are in place (the library renders the
// cards on screen, the picker every card). The library is compared with a bare grid that asks for
// the same list, renders every name and reads the images on screen into thumbnails (the work the
// page must do); the picker with a bare grid of the names. Every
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
  const once =
    (which, count, images, thumbs = 0) =>
    async () => {
      const page = await context.newPage()
      await page.setViewportSize({ width: 1600, height: 1000 })
      await page.goto(`${origin}/`)
      await page.waitForFunction(() => window.assetBenchReady)
      const r = await page.evaluate(([w, c, i, t]) => window.assetBench.run(w, c, i, t), [which, count, images, thumbs])
      await page.close()
      return r
    }
  console.log(`${ROUNDS} rounds, interleaved, fresh pages; ${loadText()}`)
  // The bare grid reads as many thumbnails as the library has cards on screen (a run not counted).
  const { shown } = await once('library', 2000, 1000)()
  const lib = await interleaved({
    ours: once('library', 2000, 1000),
    bare: once('bare', 2000, 1000, shown),
    names: once('bare-names', 2000, 1000),
  })
  console.log(
    `asset library, 2,000 assets (1,000 images): ${lib.ours[0].shown} cards on screen (${lib.ours[0].cards} rendered) with thumbnails ${spread(lib.ours, 0)} ms, ` +
      `bare grid of the names (${lib.bare[0].cards} cards, ${lib.bare[0].shown} on screen) with ${lib.bare[0].thumbs} read into thumbnails ${spread(lib.bare, 0)} ms; ` +
      `peak concurrent file reads ${Math.max(...lib.ours.map((r) => r.peakReads))} (cap 4), bare ${Math.max(...lib.bare.map((r) => r.peakReads))}`,
  )
  console.log(`RATIO asset library / bare grid: ${ratio(lib.ours, lib.bare)}`)
  // For comparison only: a grid of the names that shows no thumbnail at all does less than the page must.
  console.log(`bare grid of the names alone, no thumbnails: ${spread(lib.names, 0)} ms; asset library / that: ${ratio(lib.ours, lib.names)}`)
  const pick = await interleaved({ ours: once('picker', 2000, 500), bare: once('bare-names', 2000, 500) })
  console.log(
    `asset picker, 2,000 assets (500 images): all ${pick.ours[0].cards} cards with thumbnails ${spread(pick.ours, 0)} ms, ` +
      `bare grid of the names (${pick.bare[0].cards} cards, no thumbnails: less than the picker must do) ${spread(pick.bare, 0)} ms`,
  )
  console.log(`RATIO asset picker / bare grid: ${ratio(pick.ours, pick.bare)}`)
  console.log(`after the run: ${loadText()}`)
} finally {
  await close()
  server.close()
}
