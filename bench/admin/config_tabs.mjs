// One slider step in the configuration tabs on a draft with 200 points and 50 buttons, to the next
// frame, against the same step of one slider on a bare reactive object. One run, ratio printed.
// Run from web/: node ../bench/admin/config_tabs.mjs
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve } from '../../web/tests/scene/harness.mjs'

const root = await buildPage(fileURLToPath(new URL('../../web/tests/bench/configTabs/', import.meta.url)))
const { server, origin } = await serve(root)
const browser = await launch()
try {
  const page = await browser.context.newPage()
  await page.goto(`${origin}/index.html`)
  const r = await page.evaluate(() => window.benchResult)
  if (!r.dirty) throw new Error('the steps did not reach the draft')
  console.log(`slider step to next frame: tabs on 200 points / 50 buttons ${r.tabs.toFixed(2)} ms, bare slider ${r.plain.toFixed(2)} ms, ratio ${(r.tabs / r.plain).toFixed(2)}`)
} finally {
  await browser.close()
  server.close()
}
