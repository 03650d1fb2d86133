// Load-to-first-frame of a 20 MB GLB and steady frame time: our WebGL scene against the bare
// engine (glTF loader + plain render), and load-to-first-frame against the <model-viewer> web
// component, all loading the same served file in the same headless chromium; one run, ratios.
// Run from web/: node ../bench/scene/run.mjs
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { openScenePage } from '../../web/tests/scene/harness.mjs'

const requireFromWeb = createRequire(new URL('../../web/package.json', import.meta.url))
// The build users drop into a page: one script with its own copy of the engine.
const modelViewerScript = readFileSync(requireFromWeb.resolve('@google/model-viewer/dist/model-viewer.min.js'))
const modelViewerPage = `<!doctype html>
<html><head><meta charset="utf-8"><title>model-viewer</title>
<style>html, body { margin: 0 } model-viewer { width: 640px; height: 480px; display: block }</style>
<script type="module" src="/model-viewer.min.js"></script></head><body></body></html>`

const { page, context, origin, close } = await openScenePage({
  '/model-viewer.html': { type: 'text/html', body: modelViewerPage },
  '/model-viewer.min.js': { type: 'text/javascript', body: modelViewerScript },
})
try {
  const r = await page.evaluate(async () => {
    // One file on the test server for every contender.
    const bytes = await (await fetch(await sceneTest.bigGlbUrl(20))).arrayBuffer()
    const put = await fetch('/fixtures/big.glb', { method: 'PUT', body: bytes })
    if (!put.ok) throw new Error(`upload: ${put.status}`)
    const url = `${location.origin}/fixtures/big.glb`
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
    threeScene.dispose()
    return { size: bytes.byteLength, url, bare, ours, frameMs }
  })
  // Our page is closed first so that its frame loop does not run beside the peer.
  await page.close()

  const peer = await context.newPage()
  const peerWarnings = []
  peer.on('console', (m) => m.type() === 'warning' && peerWarnings.push(m.text()))
  await peer.goto(`${origin}/model-viewer.html`)
  await peer.evaluate(() => customElements.whenDefined('model-viewer'))
  // Its load event comes once the model is in and two frames have been drawn (it warns when it
  // gave up waiting for them, which the output then shows).
  const modelViewerMs = await peer.evaluate(
    (url) =>
      new Promise((resolve, reject) => {
        let t0 = 0
        const el = document.createElement('model-viewer')
        el.setAttribute('loading', 'eager')
        el.setAttribute('reveal', 'auto')
        el.addEventListener('load', () => resolve(performance.now() - t0), { once: true })
        el.addEventListener('error', (e) => reject(new Error(`model-viewer: ${e.detail?.type}`)), { once: true })
        document.body.appendChild(el)
        t0 = performance.now()
        el.src = url
      }),
    r.url,
  )

  console.log(`GLB size: ${(r.size / 1048576).toFixed(1)} MB`)
  console.log(`load to first frame: ours ${r.ours.toFixed(0)} ms, bare three.js ${r.bare.ms.toFixed(0)} ms, ratio ${(r.ours / r.bare.ms).toFixed(2)}`)
  console.log(`load to first frame: ours ${r.ours.toFixed(0)} ms, <model-viewer> ${modelViewerMs.toFixed(0)} ms, ratio ${(r.ours / modelViewerMs).toFixed(2)}`)
  if (peerWarnings.length) console.log(`<model-viewer> warned: ${peerWarnings.join(' | ')}`)
  console.log(`frame time: ours ${r.frameMs.toFixed(1)} ms, bare render ${r.bare.frameMs.toFixed(1)} ms, ratio ${(r.frameMs / r.bare.frameMs).toFixed(2)}`)
} finally {
  await close()
}
