// The display page's overlays and phone state in headless chromium: the mesh-pressure estimate on
// 10,000 meshes against a bare traversal computing the same world bounding spheres; the scene's
// frame with one projection pass of 100 anchored points against an empty frame callback; and the
// phone state for 1,000 exhibits built and serialised against serialising the exhibit list. Each
// round on a fresh page (each pair one after the other, ABAB over the rounds); medians, spread, ratios.
// Run from web/: node ../bench/display/features.mjs
import { openScenePage } from '../../web/tests/browser/harness.mjs'
import { loadText, ratio, ROUNDS, spread } from '../lib/rounds.mjs'

const rounds = []
for (let i = 0; i < ROUNDS; i++) {
  const { page, close } = await openScenePage()
  try {
    rounds.push(
      await page.evaluate(async () => {
        const f = sceneTest.displayFeatures
        return { pressure: f.pressure(), projection: await f.projection(), state: f.state() }
      }),
    )
  } finally {
    await close()
  }
}
const side = (what, key) => rounds.map((r) => r[what][key])
console.log(`${ROUNDS} rounds on fresh pages; ${loadText()}`)
console.log(
  `mesh pressure, 10,000 meshes: estimate ${spread(side('pressure', 'estimate'), 2)} ms, bare traversal ${spread(side('pressure', 'bare'), 2)} ms`,
)
console.log(`RATIO mesh pressure: ${ratio(side('pressure', 'estimate'), side('pressure', 'bare'))}`)
console.log(
  `frame with 100 projected points ${spread(side('projection', 'projectedFrame'), 2)} ms, with an empty callback ${spread(side('projection', 'emptyFrame'), 2)} ms (one pass ${spread(
    side('projection', 'pass').map((x) => x * 1000),
    0,
  )} us)`,
)
console.log(`RATIO projected frame: ${ratio(side('projection', 'projectedFrame'), side('projection', 'emptyFrame'))}`)
console.log(
  `phone state for 1,000 exhibits ${spread(side('state', 'build'), 2)} ms, JSON of the exhibit list ${spread(side('state', 'plain'), 2)} ms`,
)
console.log(`RATIO phone state: ${ratio(side('state', 'build'), side('state', 'plain'))}`)
