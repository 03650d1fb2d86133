// The asset library with 2,000 assets (1,000 images) and the asset picker with 2,000 assets (500
// images), from mount until every card and every thumbnail is in place, each against a bare grid
// of the same names in the same headless chromium; with the peak of concurrent file reads. One run.
// Run from web/: node ../bench/admin/asset_cards.mjs
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve } from '../../web/tests/scene/harness.mjs'

const pageDir = fileURLToPath(new URL('../../web/tests/bench/assets/', import.meta.url))
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEklEQVR42mP8z8DwnwEIGBkZAQAXEgL+2k5sOAAAAABJRU5ErkJggg==', 'base64')

const root = await buildPage(pageDir)
const { server, origin } = await serve(root, { '/thumb.png': { type: 'image/png', body: png } })
const { context, close } = await launch()
try {
  const page = await context.newPage()
  await page.setViewportSize({ width: 1600, height: 1000 })
  await page.goto(`${origin}/`)
  await page.waitForFunction(() => window.assetBenchReady)
  const lib = await page.evaluate(() => window.assetBench.library(2000, 1000))
  console.log(
    `asset library, 2,000 assets (1,000 images): all cards and thumbnails ${lib.ms.toFixed(0)} ms, bare grid of the names ${lib.bare.toFixed(0)} ms, ratio ${(lib.ms / lib.bare).toFixed(2)}; peak concurrent file reads ${lib.peakReads} (cap 4)`,
  )
  const pick = await page.evaluate(() => window.assetBench.picker(2000, 500))
  console.log(
    `asset picker, 2,000 assets (500 images): all cards and thumbnails ${pick.ms.toFixed(0)} ms, bare grid of the names ${pick.bare.toFixed(0)} ms, ratio ${(pick.ms / pick.bare).toFixed(2)}`,
  )
} finally {
  await close()
  server.close()
}
