// The display page's overlays and phone state in headless chromium: the mesh-pressure estimate on
// 10,000 meshes against a bare traversal computing the same world bounding spheres; the scene's
// frame with one projection pass of 100 anchored points against an empty frame callback; and the
// phone state for 1,000 exhibits built and serialised against serialising the exhibit list. Each
// round on a fresh page (each pair one after the other, the order swapped every round: AB, BA, ...);
// medians, spread, ratios, and the counts as measured in the page.
// Run from web/: node ../bench/display/features.mjs
import { openScenePage } from '../../web/tests/browser/harness.mjs'
import { loadText, ratio, ROUNDS, spread } from '../lib/rounds.mjs'

const rounds = []
for (let i = 0; i < ROUNDS; i++) {
  const { page, close } = await openScenePage()
  try {
    rounds.push(
      await page.evaluate(
        async (swap) => {
          const f = sceneTest.displayFeatures
          return { pressure: await f.pressure(swap), projection: await f.projection(swap), state: await f.state(swap) }
        },
        i % 2 === 1,
      ),
    )
  } finally {
    await close()
  }
}
const side = (what, key) => rounds.map((r) => r[what][key])
console.log(`${ROUNDS} rounds on fresh pages, order swapped each round; ${loadText()}`)
console.log(
  `mesh pressure, ${rounds[0].pressure.meshes} meshes: estimate ${spread(side('pressure', 'estimate'), 2)} ms, bare traversal ${spread(side('pressure', 'bare'), 2)} ms`,
)
console.log(`RATIO mesh pressure: ${ratio(side('pressure', 'estimate'), side('pressure', 'bare'))}`)
console.log(
  `frame with ${rounds[0].projection.points} projected points ${spread(side('projection', 'projectedFrame'), 2)} ms, with an empty callback ${spread(side('projection', 'emptyFrame'), 2)} ms (one pass ${spread(
    side('projection', 'pass').map((x) => x * 1000),
    0,
  )} us)`,
)
console.log(`RATIO projected frame: ${ratio(side('projection', 'projectedFrame'), side('projection', 'emptyFrame'))}`)
console.log(
  `phone state for ${rounds[0].state.exhibits} exhibits ${spread(side('state', 'build'), 2)} ms, JSON of the exhibit list ${spread(side('state', 'plain'), 2)} ms`,
)
console.log(`RATIO phone state: ${ratio(side('state', 'build'), side('state', 'plain'))}`)
