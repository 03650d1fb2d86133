// One slider step in the configuration tabs on a draft with 200 points and 50 buttons, to the next
// frame, against the same step of one slider on a bare reactive object. Each round on a fresh page
// (the pair one after the other, the order swapped every round: AB, BA, ...); medians, spread and
// the ratio printed, with the draft's sizes as the page read them.
// Run from web/: node ../bench/admin/config_tabs.mjs
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve } from '../../web/tests/browser/harness.mjs'
import { loadText, ratio, ROUNDS, spread } from '../lib/rounds.mjs'

const root = await buildPage(fileURLToPath(new URL('../../web/tests/bench/configTabs/', import.meta.url)))
const { server, origin } = await serve(root)
const browser = await launch()
try {
  const rounds = []
  for (let i = 0; i < ROUNDS; i++) {
    const page = await browser.context.newPage()
    await page.goto(`${origin}/index.html${i % 2 ? '?bareFirst' : ''}`)
    const r = await page.evaluate(() => window.benchResult)
    await page.close()
    if (!r.dirty) throw new Error('the steps did not reach the draft')
    rounds.push(r)
  }
  console.log(`${ROUNDS} rounds on fresh pages, order swapped each round; ${loadText()}`)
  console.log(
    `slider step to next frame: tabs on ${rounds[0].points} points / ${rounds[0].buttons} buttons ${spread(
      rounds.map((r) => r.tabs),
      2,
    )} ms, bare slider ${spread(
      rounds.map((r) => r.plain),
      2,
    )} ms`,
  )
  console.log(
    `RATIO slider step: ${ratio(
      rounds.map((r) => r.tabs),
      rounds.map((r) => r.plain),
    )}`,
  )
} finally {
  await browser.close()
  server.close()
}
