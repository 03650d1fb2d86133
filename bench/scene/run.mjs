// Load-to-first-frame of a 20 MB GLB and steady frame time: our WebGL scene against the bare
// engine (glTF loader + plain render) in the same headless chromium, one run, printed as ratios.
// Run from web/: node ../bench/scene/run.mjs
import { buildPage, launch, serve } from '../../web/tests/scene/harness.mjs'

const root = await buildPage()
const { server, origin } = await serve(root)
const { context, close } = await launch()
try {
  const page = await context.newPage()
  await page.goto(`${origin}/`)
  await page.evaluate(() => window.sceneReady)
  const r = await page.evaluate(async () => {
    const url = await sceneTest.bigGlbUrl(20)
    const size = (await (await fetch(url)).blob()).size
    const bare = await sceneTest.bareLoadToFirstFrame(url)
    // Ours: load through the adaptive scene, then wait for the frame that shows it.
    const t0 = performance.now()
    await threeScene.loadModel(url)
    await sceneTest.nextFrames(1)
    threeScene.renderer.getContext().finish()
    const ours = performance.now() - t0
    // Steady frame time over 60 animation frames (the loop renders the full chain each frame).
    const f0 = performance.now()
    await sceneTest.nextFrames(60)
    const frameMs = (performance.now() - f0) / 60
    return { size, bare, ours, frameMs }
  })
  console.log(`GLB size: ${(r.size / 1048576).toFixed(1)} MB`)
  console.log(`load to first frame: ours ${r.ours.toFixed(0)} ms, bare three.js ${r.bare.ms.toFixed(0)} ms, ratio ${(r.ours / r.bare.ms).toFixed(2)}`)
  console.log(`frame time: ours ${r.frameMs.toFixed(1)} ms, bare render ${r.bare.frameMs.toFixed(1)} ms, ratio ${(r.frameMs / r.bare.frameMs).toFixed(2)}`)
  console.log('model-viewer comparison: not run (package not installed)')
} finally {
  await close()
  server.close()
}
