// Exhibit switch, load to first frame, in headless chromium with software WebGL. Each contender in
// a page of its own, one after the other: ours (the display's exhibit switch on our scene), the
// bare engine (the same glTF loader; first frame with the display's post-processing passes, and
// with one plain render) and the <model-viewer> web component. All load the same GLB with real
// textures (2048 px JPEG colour maps and PNG normal maps, made at bench time) from the same
// loopback server, under a URL not loaded before. A warm-up run is discarded, then RUNS runs;
// the first frame counts once a pixel read back from the canvas shows the model. Medians and
// ratios are printed, with the steady frame times.
// Run from web/: node ../bench/scene/run.mjs   (PVQ_BENCH_RUNS=<n>, default 5)
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve } from '../../web/tests/scene/harness.mjs'

const RUNS = Math.max(5, Number(process.env.PVQ_BENCH_RUNS) || 5)
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (x) => `${x.toFixed(0)} ms`

const requireFromWeb = createRequire(new URL('../../web/package.json', import.meta.url))
// The build users drop into a page: one script with its own copy of the engine.
const modelViewerScript = readFileSync(requireFromWeb.resolve('@google/model-viewer/dist/model-viewer.min.js'))
const modelViewerPage = `<!doctype html>
<html><head><meta charset="utf-8"><title>model-viewer</title>
<style>html, body { margin: 0; background: #204060 } model-viewer { width: 640px; height: 480px; display: block }</style>
<script type="module" src="/model-viewer.min.js"></script></head><body></body></html>`

const root = await buildPage(fileURLToPath(new URL('../../web/tests/scene/bench/', import.meta.url)))
const { server, origin } = await serve(root, {
  '/model-viewer.html': { type: 'text/html', body: modelViewerPage },
  '/model-viewer.min.js': { type: 'text/javascript', body: modelViewerScript },
})
const { context, close } = await launch()

async function openPage(path, ready) {
  const page = await context.newPage()
  const warnings = []
  page.on('console', (m) => ['warning', 'error'].includes(m.type()) && warnings.push(m.text()))
  page.on('pageerror', (e) => warnings.push(`pageerror: ${e.message}`))
  await page.goto(`${origin}${path}`)
  await page.evaluate(ready)
  return { page, warnings }
}

// Warm-up plus RUNS runs, each on its own URL of the one file (the server ignores the query).
async function contender(name, url, once) {
  const times = []
  const extra = []
  for (let i = 0; i <= RUNS; i++) {
    const r = await once(`${url}?run=${name}-${i}`)
    process.stderr.write(`${name} ${i ? `run ${i}` : 'warm-up'}: ${ms(r.ms)}\n`)
    if (i > 0) {
      times.push(r.ms)
      extra.push(r)
    }
  }
  return { median: median(times), times, extra }
}

try {
  // The model file, made once in a page of its own.
  const maker = await openPage('/?bare', () => window.benchReady)
  const glb = await maker.page.evaluate(() => bench.publishTexturedGlb())
  await maker.page.close()
  process.stderr.write(`model file: ${(glb.size / 1048576).toFixed(1)} MB\n`)

  const ours = await openPage('/?ours', () => window.benchReady)
  const oursMode = await ours.page.evaluate(() => bench.mode())
  const oursRuns = await contender('ours', glb.url, (u) => ours.page.evaluate((url) => bench.run(url), u))
  const oursFrameMs = await ours.page.evaluate(() => bench.frameTime(60))
  // A switch to a neighbour the page preloaded (and uploaded ahead) after showing the other one.
  const neighbourTimes = []
  for (let i = 0; i < 3; i++) {
    const r = await ours.page.evaluate(([a, b]) => bench.neighbour(a, b), [`${glb.url}?run=nb-a${i}`, `${glb.url}?run=nb-b${i}`])
    neighbourTimes.push(r.ms)
    process.stderr.write(`preloaded neighbour ${i + 1}: ${ms(r.ms)}\n`)
  }
  await ours.page.close()

  const bare = await openPage('/?bare', () => window.benchReady)
  const bareChain = await contender('bare-chain', glb.url, (u) => bare.page.evaluate((url) => bench.run(url, true), u))
  const barePlain = await contender('bare-plain', glb.url, (u) => bare.page.evaluate((url) => bench.run(url, false), u))
  const bareFrameMs = await bare.page.evaluate(() => bench.frameTime(false))
  const bareChainFrameMs = await bare.page.evaluate(() => bench.frameTime(true))
  await bare.page.close()

  // Fair to both sides: the component lowers its render scale (to a quarter of the pixels) once
  // frames run slow, as every frame does in software GL; ours draws at the full size, so it must too.
  const mv = await openPage('/model-viewer.html', () =>
    customElements.whenDefined('model-viewer').then((element) => {
      element.minimumRenderScale = 1
    }),
  )
  // Its load event comes once the model is in; the first frame is then confirmed by reading its
  // WebGL canvas back on each animation frame.
  const mvRuns = await contender('model-viewer', glb.url, (u) =>
    mv.page.evaluate(
      (url) =>
        new Promise((resolve, reject) => {
          document.querySelector('model-viewer')?.remove()
          const el = document.createElement('model-viewer')
          el.setAttribute('loading', 'eager')
          el.setAttribute('reveal', 'auto')
          const start = performance.now()
          const limit = start + 120000
          // It draws into its shared WebGL canvas, or copies into a 2D canvas of its own: both are
          // read back (asking for the 2D context first, which never claims its WebGL canvas).
          const covered = () => {
            for (const c of el.shadowRoot?.querySelectorAll('canvas') ?? []) {
              const ctx2d = c.getContext('2d')
              if (ctx2d) {
                if (c.width && ctx2d.getImageData(c.width >> 1, c.height >> 1, 1, 1).data[3] > 0) return true
                continue
              }
              const gl = c.getContext('webgl2')
              if (!gl) continue
              const pixel = new Uint8Array(4)
              gl.readPixels(gl.drawingBufferWidth >> 1, gl.drawingBufferHeight >> 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel)
              if (pixel[3] > 0) return true
            }
            return false
          }
          // The size it drew the first frame at, to show that it was the full one: as its last
          // render-scale event said, else its canvas's.
          let scaled = ''
          el.addEventListener('render-scale', (e) => (scaled = `${e.detail.pixelWidth}x${e.detail.pixelHeight}`))
          const drawnSize = () => {
            const c = el.shadowRoot?.querySelector('canvas')
            return scaled || (c ? `${c.width}x${c.height}` : '?')
          }
          const poll = () => {
            if (covered()) resolve({ ms: performance.now() - start, drawn: drawnSize() })
            else if (performance.now() > limit) reject(new Error('model-viewer: no frame showing the model'))
            else requestAnimationFrame(poll)
          }
          el.addEventListener('load', () => requestAnimationFrame(poll), { once: true })
          el.addEventListener('error', (e) => reject(new Error(`model-viewer: ${e.detail?.type}`)), { once: true })
          document.body.appendChild(el)
          el.src = url
        }),
      u,
    ),
  ).catch((error) => ({ error }))
  await mv.page.close()

  console.log(`GLB size: ${(glb.size / 1048576).toFixed(1)} MB (8 meshes, 4 JPEG and 2 PNG textures of 2048 px); ${RUNS} runs after a warm-up, medians`)
  console.log(`our scene path: ${oursMode}; frames waiting on demand during a load (median): ${median(oursRuns.extra.map((r) => r.onDemandFrames))}`)
  console.log(`runs: ours ${oursRuns.times.map(ms).join(', ')}`)
  console.log(`runs: bare, display passes ${bareChain.times.map(ms).join(', ')}; plain render ${barePlain.times.map(ms).join(', ')}`)
  if (mvRuns.error) console.log(`<model-viewer> failed: ${mvRuns.error.message}`)
  else console.log(`runs: <model-viewer> ${mvRuns.times.map(ms).join(', ')}; drawn at ${[...new Set(mvRuns.extra.map((r) => r.drawn))].join(', ')} (ours 640x480)`)
  console.log(`load to first frame: ours ${ms(oursRuns.median)}, bare three.js with the display's passes ${ms(bareChain.median)}, ratio ${(oursRuns.median / bareChain.median).toFixed(2)} (target <= 1.2)`)
  console.log(`load to first frame: ours ${ms(oursRuns.median)}, bare three.js plain render ${ms(barePlain.median)}, ratio ${(oursRuns.median / barePlain.median).toFixed(2)}`)
  if (!mvRuns.error) console.log(`load to first frame: ours ${ms(oursRuns.median)}, <model-viewer> ${ms(mvRuns.median)}, ratio ${(oursRuns.median / mvRuns.median).toFixed(2)}`)
  console.log(`switch to a preloaded neighbour: ${neighbourTimes.map(ms).join(', ')}; median ${ms(median(neighbourTimes))} against a cold switch ${ms(oursRuns.median)}, ratio ${(median(neighbourTimes) / oursRuns.median).toFixed(3)}`)
  console.log(`frame time: ours ${oursFrameMs.toFixed(1)} ms, bare render ${bareFrameMs.toFixed(1)} ms, ratio ${(oursFrameMs / bareFrameMs).toFixed(2)}; bare with the display's passes ${bareChainFrameMs.toFixed(1)} ms`)
  for (const [name, c] of [['ours', ours], ['bare', bare], ['<model-viewer>', mv]])
    if (c.warnings.length) console.log(`${name} warned: ${[...new Set(c.warnings)].slice(0, 5).join(' | ')}`)
} finally {
  await close()
  server.close()
}
