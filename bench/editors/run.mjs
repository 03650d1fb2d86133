// The editors against bare baselines in one headless chromium run, ratios printed: saving a
// 4000 x 3000 image, loading a GLB to its first frame, and 10,000 merged undo records.
// Run from web/: node ../bench/editors/run.mjs
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve } from '../../web/tests/scene/harness.mjs'

const pageDir = fileURLToPath(new URL('../../web/tests/editors/browser/', import.meta.url))
const { server, origin } = await serve(await buildPage(pageDir))
const { context, close } = await launch()
try {
  const page = await context.newPage()
  await page.goto(`${origin}/`)
  await page.waitForFunction(() => window.editorsReady)
  const save = await page.evaluate(() => editorBench.saveVsBare())
  console.log(`save 4000x3000 PNG: editor ${save.ours.toFixed(0)} ms, drawImage+toBlob ${save.bare.toFixed(0)} ms, ratio ${(save.ours / save.bare).toFixed(2)}`)
  const load = await page.evaluate(() => editorBench.loadVsBare())
  console.log(`load to first frame (${(load.size / 1048576).toFixed(1)} MB GLB): editor ${load.ours.toFixed(0)} ms, bare three.js ${load.bare.toFixed(0)} ms, ratio ${(load.ours / load.bare).toFixed(2)}`)
  const undo = await page.evaluate(() => editorBench.undoVsPush())
  console.log(`10,000 undo records: history ${undo.ours.toFixed(2)} ms, array pushes ${undo.bare.toFixed(2)} ms, ratio ${(undo.ours / Math.max(undo.bare, 0.01)).toFixed(2)}`)
} finally {
  await close()
  server.close()
}
