// Card click to first frame: a 20 MB GLB shown through the display page's exhibit switch against
// the bare engine (glTF loader + one render) in the same headless chromium; and a switch to a
// neighbour the page preloaded against a cold switch to a model of the same size. One run, ratios.
// Run from web/: node ../bench/display/run.mjs
import { openScenePage } from '../../web/tests/scene/harness.mjs'

const { page, close } = await openScenePage()
try {
  const r = await page.evaluate(async () => {
    // Three files of the same size on the test server; the page finds each by its own URL.
    const bytes = await (await fetch(await sceneTest.bigGlbUrl(20))).arrayBuffer()
    const urls = []
    for (const name of ['bare', 'a', 'b']) {
      const put = await fetch(`/fixtures/${name}.glb`, { method: 'PUT', body: bytes })
      if (!put.ok) throw new Error(`upload: ${put.status}`)
      urls.push(`${location.origin}/fixtures/${name}.glb`)
    }
    const bare = await sceneTest.bareLoadToFirstFrame(urls[0])
    const display = sceneTest.makeDisplay([urls[1], urls[2]])
    const firstFrame = async (index) => {
      const t0 = performance.now()
      await display.show(index)
      await sceneTest.nextFrames(1)
      threeScene.renderer.getContext().finish()
      return performance.now() - t0
    }
    // The first card: a cold switch, then the page preloads the neighbours (next ones only here).
    const card = await firstFrame(0)
    while (!threeScene.modelCache.has(urls[2])) await new Promise((done) => setTimeout(done, 50))
    const preloaded = await firstFrame(1)
    threeScene.dispose()
    // The first card was the cold switch: nothing of its file was loaded before.
    return { size: bytes.byteLength, bare: bare.ms, card, preloaded, cold: card }
  })
  console.log(`GLB size: ${(r.size / 1048576).toFixed(1)} MB`)
  console.log(`card to first frame: showExhibit ${r.card.toFixed(0)} ms, bare three.js ${r.bare.toFixed(0)} ms, ratio ${(r.card / r.bare).toFixed(2)} (target <= 1.2)`)
  console.log(`switch to a preloaded neighbour ${r.preloaded.toFixed(0)} ms, cold switch ${r.cold.toFixed(0)} ms, ratio ${(r.preloaded / r.cold).toFixed(2)}`)
} finally {
  await close()
}
