// The editors against bare baselines in headless chromium: saving a 4000 x 3000 image, loading a
// GLB to its first frame, and 10,000 merged undo records. Each round on a fresh page, where each
// pair runs one after the other, the order swapped every round (AB, BA, ...); medians, spread and
// ratios printed, with the load.
// Run from web/: node ../bench/editors/run.mjs
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve } from '../../web/tests/browser/harness.mjs'
import { loadText, ratio, ROUNDS, spread } from '../lib/rounds.mjs'

const pageDir = fileURLToPath(new URL('../../web/tests/editors/browser/', import.meta.url))
const { server, origin } = await serve(await buildPage(pageDir))
const { context, close } = await launch()
try {
  const rounds = []
  for (let r = 0; r < ROUNDS; r++) {
    const page = await context.newPage()
    await page.goto(`${origin}/`)
    await page.waitForFunction(() => window.editorsReady)
    const bareFirst = r % 2 === 1
    rounds.push({
      save: await page.evaluate((b) => editorBench.saveVsBare(b), bareFirst),
      load: await page.evaluate((b) => editorBench.loadVsBare(b), bareFirst),
      undo: await page.evaluate((b) => editorBench.undoVsPush(b), bareFirst),
    })
    await page.close()
  }
  const side = (what, key) => rounds.map((r) => r[what][key])
  console.log(`${ROUNDS} rounds on fresh pages, order swapped each round; ${loadText()}`)
  console.log(
    `save ${rounds[0].save.pixels} PNG (measured): editor ${spread(side('save', 'ours'), 0)} ms, drawImage+toBlob ${spread(side('save', 'bare'), 0)} ms`,
  )
  console.log(`RATIO save: ${ratio(side('save', 'ours'), side('save', 'bare'))}`)
  console.log(
    `load to first frame (${(rounds[0].load.size / 1048576).toFixed(1)} MB GLB, measured): editor ${spread(side('load', 'ours'), 0)} ms, bare three.js ${spread(side('load', 'bare'), 0)} ms`,
  )
  console.log(`RATIO load: ${ratio(side('load', 'ours'), side('load', 'bare'))}`)
  console.log(
    `10,000 undo records (each side repeated 100 times, per 10,000): history ${spread(side('undo', 'ours'), 2)} ms, array pushes ${spread(side('undo', 'bare'), 3)} ms`,
  )
  console.log(`RATIO undo: ${ratio(side('undo', 'ours'), side('undo', 'bare'))}`)
} finally {
  await close()
  server.close()
}
