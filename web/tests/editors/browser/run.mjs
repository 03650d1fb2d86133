// Browser tests of the editors: headless chromium on the editors' own routines.
// Run from web/: node tests/editors/browser/run.mjs
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve, testKit } from '../../browser/harness.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const { test, assert, near, eq, finish } = testKit()
const { server, origin } = await serve(await buildPage(here))
const { context, close } = await launch()
const page = await context.newPage()
page.on('pageerror', (e) => console.log(`page error: ${e.message}`))
await page.goto(`${origin}/`)
await page.waitForFunction(() => window.editorsReady)

try {
  await test('image: flips apply before the crop', async () => {
    const r = await page.evaluate(() => imageTests.flippedCrop())
    eq(r.size, [100, 100], 'size')
    eq(r.inner, [255, 0, 0, 255], 'red half after the flip')
    eq(r.corner, [0, 255, 0, 255], 'the green corner moved to the top right')
  })
  await test('image: brightness -0.5 halves the red', async () => {
    const [r, g, b, a] = await page.evaluate(() => imageTests.darkened())
    assert(near(r, 128, 2) && g === 0 && b === 0 && a === 255, `pixel ${[r, g, b, a]}`)
  })
  await test('image: white under a JPEG, transparency kept in a PNG', async () => {
    const r = await page.evaluate(() => imageTests.jpegAndPng())
    assert(
      r.jpeg.slice(0, 3).every((v) => v > 245),
      `jpeg ${r.jpeg}`,
    )
    eq(r.png[3], 0, 'png alpha')
  })
  await test('image: 25 % of a 4000 x 3000 crop is 1000 x 750 with an 800 x 600 thumbnail', async () => {
    const r = await page.evaluate(() => imageTests.quarterOfBigCrop())
    eq(r.image, [1000, 750], 'image')
    eq(r.thumbnail, [800, 600], 'thumbnail')
  })
  await test('model: shown 3.2 units standing on the grid, exported at its own size with its clips', async () => {
    const r = await page.evaluate(() => modelTests.fitAndExport())
    assert(near(r.shownLargest, 3.2), `shown ${r.shownLargest}`)
    assert(near(r.shownBottom, 0), `bottom ${r.shownBottom}`)
    assert(near(r.exportedLargest, 100, 0.01), `exported ${r.exportedLargest}`)
    eq([r.clips, r.exportedClips], [1, 1], 'clips')
    assert(near(r.exportedDuration, r.duration, 0.01), `duration ${r.exportedDuration} vs ${r.duration}`)
  })
  await test('model: the editor loads, frames and picks the mesh at the centre, nothing at the corner', async () => {
    const r = await page.evaluate(() => modelTests.loadFrameAndPick())
    eq(r, { status: '加载成功', hit: 'big', miss: null, nodes: 2 }, 'pick')
  })
} finally {
  await close()
  server.close()
}
finish()
