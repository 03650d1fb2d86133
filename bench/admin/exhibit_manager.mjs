// The exhibit manager's first render of 1,000 exhibits (fake bridge, headless chromium) against a
// bare table of the same rows in the same page. One run, ratio printed.
// Run from web/: node ../bench/admin/exhibit_manager.mjs
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve } from '../../web/tests/scene/harness.mjs'

const pageDir = fileURLToPath(new URL('../../web/tests/bench/manager/', import.meta.url))
const root = await buildPage(pageDir)
const { server, origin } = await serve(root)
const { context, close } = await launch()
try {
  const page = await context.newPage()
  await page.goto(`${origin}/`)
  const r = await page.evaluate(() => window.benchResult)
  console.log(`manager first render of 1000 exhibits: ${r.manager.toFixed(0)} ms, bare table ${r.bare.toFixed(0)} ms, ratio ${(r.manager / r.bare).toFixed(2)}`)
} finally {
  await close()
  server.close()
}
