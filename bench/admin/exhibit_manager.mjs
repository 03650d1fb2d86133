// The exhibit manager's first render of 1,000 exhibits (fake bridge, headless chromium) against a
// bare table of the same rows, each on a fresh page, interleaved over the rounds; medians, spread
// and the ratio printed.
// Run from web/: node ../bench/admin/exhibit_manager.mjs
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve } from '../../web/tests/browser/harness.mjs'
import { interleaved, loadText, ratio, ROUNDS, spread } from '../lib/rounds.mjs'

const pageDir = fileURLToPath(new URL('../../web/tests/bench/manager/', import.meta.url))
const root = await buildPage(pageDir)
const { server, origin } = await serve(root)
const { context, close } = await launch()
try {
  const once = (run) => async () => {
    const page = await context.newPage()
    await page.setViewportSize({ width: 1600, height: 1000 })
    await page.goto(`${origin}/?run=${run}`)
    const r = await page.evaluate(() => window.benchResult)
    await page.close()
    return { ms: r.ms, rows: r.rows }
  }
  const runs = await interleaved({ manager: once('manager'), bare: once('bare') })
  console.log(`${ROUNDS} rounds, interleaved, fresh pages; ${loadText()}`)
  console.log(
    `manager first render of ${runs.manager[0].rows} exhibits: ${spread(runs.manager, 0)} ms, bare table ${spread(runs.bare, 0)} ms (median [min..max])`,
  )
  console.log(`RATIO exhibit manager / bare table: ${ratio(runs.manager, runs.bare)}`)
} finally {
  await close()
  server.close()
}
