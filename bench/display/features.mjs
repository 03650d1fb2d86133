// The display page's overlays and phone state in headless chromium: the mesh-pressure estimate on
// 10,000 meshes against a bare traversal computing the same world bounding spheres; the scene's
// frame with one projection pass of 100 anchored points against an empty frame callback; and the
// phone state for 1,000 exhibits built and serialised against serialising the exhibit list. One run.
// Run from web/: node ../bench/display/features.mjs
import { openScenePage } from '../../web/tests/scene/harness.mjs'

const { page, close } = await openScenePage()
try {
  const r = await page.evaluate(async () => {
    const f = sceneTest.displayFeatures
    return { pressure: f.pressure(), projection: await f.projection(), state: f.state() }
  })
  const ms = (v) => `${v.toFixed(2)} ms`
  console.log(`mesh pressure, 10,000 meshes: estimate ${ms(r.pressure.estimate)}, bare traversal ${ms(r.pressure.bare)}, ratio ${(r.pressure.estimate / r.pressure.bare).toFixed(2)}`)
  console.log(
    `frame with 100 projected points ${ms(r.projection.projectedFrame)}, with an empty callback ${ms(r.projection.emptyFrame)}, ratio ${(r.projection.projectedFrame / r.projection.emptyFrame).toFixed(2)} (one pass ${(r.projection.pass * 1000).toFixed(0)} µs)`,
  )
  console.log(`phone state for 1,000 exhibits ${ms(r.state.build)}, JSON of the exhibit list ${ms(r.state.plain)}, ratio ${(r.state.build / r.state.plain).toFixed(2)}`)
} finally {
  await close()
}
