// Exhibit switch, load to first frame, in headless chromium with software WebGL. Contenders: ours
// (the display's exhibit switch on our scene), the bare engine (the same glTF loader; first frame
// with the display's post-processing passes, and with one plain render) and the <model-viewer> web
// component. Two models, made at bench time: a 20 MB photo-textured GLB (JPEG maps of 2-4K) and
// the earlier bench model (2048 px JPEG colour and PNG normal maps); their measured contents are
// printed. Per model, the contenders run interleaved (order rotated each round) over ROUNDS rounds,
// each run on a fresh page: a warm-up load of the model, then the timed one under a URL not loaded
// before. The first frame counts once a pixel read back from the canvas shows the model. Medians
// with their spread and ratios are printed, with the machine's load and the steady frame times.
// Run from web/: node ../bench/scene/run.mjs   (PVQ_BENCH_ROUNDS=<n>, default 5; PVQ_BENCH_MODELS=photo,current)
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve } from '../../web/tests/browser/harness.mjs'
import { ROUNDS, interleaved, loadText, median, ratio, spread } from '../lib/rounds.mjs'

const ms = (x) => `${x.toFixed(0)} ms`
const MODELS = (process.env.PVQ_BENCH_MODELS || 'photo,current').split(',')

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

// A fresh page per run: a warm-up load, then the timed one, each under a URL of its own (the
// server ignores the query).
async function onFreshPage(path, ready, run, name, url, round) {
  const { page, warnings } = await openPage(path, ready)
  try {
    await run(page, `${url}?run=${name}-w${round}`)
    const r = await run(page, `${url}?run=${name}-${round}`)
    process.stderr.write(`${name} round ${round + 1}: ${ms(r.ms)}\n`)
    return { ...r, warnings }
  } finally {
    await page.close()
  }
}

const benchReady = () => window.benchReady
// Fair to both sides: the component lowers its render scale (to a quarter of the pixels) once
// frames run slow, as every frame does in software GL; ours draws at the full size, so it must too.
const mvReady = () =>
  customElements.whenDefined('model-viewer').then((element) => {
    element.minimumRenderScale = 1
  })

// Its load event comes once the model is in; the first frame is then confirmed by reading its
// WebGL canvas back on each animation frame.
const mvRun = (page, u) =>
  page.evaluate(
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
  )

const oursRun = (page, url) => page.evaluate((u) => bench.run(u), url)
const bareRun = (chain) => (page, url) => page.evaluate(([u, c]) => bench.run(u, c), [url, chain])

try {
  console.log(`${ROUNDS} interleaved rounds per model, each run on a fresh page after a warm-up load there; medians [min..max]`)
  console.log(`at the start: ${loadText()}`)
  for (const model of MODELS) {
    // The model file, made once in a page of its own.
    const maker = await openPage('/?bare', benchReady)
    const glb = await maker.page.evaluate((name) => bench.publishTexturedGlb(name), model)
    await maker.page.close()
    process.stderr.write(`${model} model: ${glb.holds}\n`)

    const runs = await interleaved({
      ours: (r) => onFreshPage('/?ours', benchReady, oursRun, 'ours', glb.url, r),
      chain: (r) => onFreshPage('/?bare', benchReady, bareRun(true), 'bare-chain', glb.url, r),
      plain: (r) => onFreshPage('/?bare', benchReady, bareRun(false), 'bare-plain', glb.url, r),
      mv: (r) => onFreshPage('/model-viewer.html', mvReady, mvRun, 'model-viewer', glb.url, r),
    })

    // Beside the rounds: a switch to a neighbour the page preloaded (and uploaded ahead) after
    // showing the other one, and the steady frame times.
    const ours = await openPage('/?ours', benchReady)
    const oursMode = await ours.page.evaluate(() => bench.mode())
    const neighbourTimes = []
    for (let i = 0; i < 3; i++) {
      const r = await ours.page.evaluate(([a, b]) => bench.neighbour(a, b), [`${glb.url}?run=nb-a${i}`, `${glb.url}?run=nb-b${i}`])
      if (!r) break
      neighbourTimes.push(r.ms)
    }
    const oursFrameMs = await ours.page.evaluate(() => bench.frameTime(60))
    await ours.page.close()
    const bare = await openPage('/?bare', benchReady)
    await bare.page.evaluate((u) => bench.run(u, true), `${glb.url}?run=frames`)
    const bareFrameMs = await bare.page.evaluate(() => bench.frameTime(false))
    const bareChainFrameMs = await bare.page.evaluate(() => bench.frameTime(true))
    await bare.page.close()

    const { ours: o, chain, plain, mv } = runs
    console.log(`\n== ${model} model, GLB ${glb.holds}`)
    console.log(`our scene path: ${oursMode}; frames waiting on demand during a load (median): ${median(o.map((r) => r.onDemandFrames))}`)
    console.log(`load to first frame, runs in round order: ours ${o.map((r) => ms(r.ms)).join(', ')}`)
    console.log(`  bare, display passes ${chain.map((r) => ms(r.ms)).join(', ')}; plain render ${plain.map((r) => ms(r.ms)).join(', ')}`)
    console.log(`  <model-viewer> ${mv.map((r) => ms(r.ms)).join(', ')}; drawn at ${[...new Set(mv.map((r) => r.drawn))].join(', ')} (ours 640x480)`)
    console.log(
      `medians: ours ${spread(o, 0)} ms, bare with the display's passes ${spread(chain, 0)} ms, bare plain ${spread(plain, 0)} ms, <model-viewer> ${spread(mv, 0)} ms`,
    )
    const loaded = (list) =>
      spread(
        list.map((r) => r.loadedMs),
        0,
      )
    console.log(
      `of which until the model was ready to draw: ours ${loaded(o)} ms, bare with the display's passes ${loaded(chain)} ms, bare plain ${loaded(plain)} ms`,
    )
    console.log(`ratio ours / bare with the display's passes: ${ratio(o, chain)} (target <= 0.9)`)
    console.log(`ratio ours / <model-viewer>: ${ratio(o, mv)} (target < 1)`)
    console.log(`ratio ours / bare plain render: ${ratio(o, plain)}`)
    if (neighbourTimes.length)
      console.log(
        `switch to a preloaded neighbour: ${neighbourTimes.map(ms).join(', ')}; median ${ms(median(neighbourTimes))} against a cold switch ${ms(median(o))}`,
      )
    else console.log('no neighbour preloaded: the model does not fit the cache budget beside the shown one')
    console.log(
      `frame time: ours ${oursFrameMs.toFixed(1)} ms, bare render ${bareFrameMs.toFixed(1)} ms, bare with the display's passes ${bareChainFrameMs.toFixed(1)} ms`,
    )
    for (const [name, list] of Object.entries(runs)) {
      const warned = [...new Set(list.flatMap((r) => r.warnings))]
      if (warned.length) console.log(`${name} warned: ${warned.slice(0, 5).join(' | ')}`)
    }
  }
  console.log(`\nat the end: ${loadText()}`)
} finally {
  await close()
  server.close()
}
