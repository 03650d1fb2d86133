// Exhibit switch, load to first frame, in the real program (WebKitGTK, software WebGL under Xvfb),
// beside bench/scene/run.mjs's Chromium run. The textured GLB of that benchmark is made in the
// program's own window and saved into the data folder's sitepack; each run reads its own hard link
// of it over asset://, so no URL is loaded twice. Ours: exhibits saved headless, then the display
// page's own exhibit switch (the call a catalogue card makes), timed from the call to the first
// frame whose read-back centre pixel shows the model; the page's list holds only the exhibit being
// shown, so that no neighbour is preloaded ahead of the next run; then a switch to a neighbour the
// page preloaded, as the Chromium benchmark times it. The bare engine: the same glTF loader on
// the same asset:// URLs, in the same window on an empty page the display page is left for, on a
// canvas of the display's drawing size (its post-processing passes, or one plain render). Half of
// our runs go before the bare engine's and half after, so that a drift in a shared machine's load
// reaches every contender alike. Each page's warm-up run is discarded, then RUNS runs each;
// medians and ratios are printed as the Chromium benchmark does.
// Run from web/ with the program's binaries, as the end-to-end tests get them:
//   PVQ_BIN=../build/src/shell/pvq PVQ_INVOKE=../build/tests/pvq-invoke node ../bench/scene/program.mjs
//   (PVQ_BENCH_RUNS=<n>, default 5)
import { linkSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { PVQ, PVQ_INVOKE, appLogEntries, inPage, invokeHeadless, launch, makeHome, startDisplay, waitFor } from '../../tests/e2e/lib/harness.mjs'
import { exhibitRecord } from '../../tests/e2e/lib/exhibits.mjs'
import { bundleForPage } from '../../tests/e2e/lib/scene.mjs'

if (!PVQ || !PVQ_INVOKE) {
  console.error('PVQ_BIN and PVQ_INVOKE must name the program and pvq-invoke')
  process.exit(2)
}

const RUNS = Math.max(5, Number(process.env.PVQ_BENCH_RUNS) || 5)
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (x) => `${x.toFixed(0)} ms`
// Run 0 is a warm-up; ours has a second one, RUNS + 1, on its second page.
const runNames = Array.from({ length: RUNS + 1 }, (_, i) => i)
const NEIGHBOUR_RUNS = [0, 1, 2]
const PAGE_BOUND = { bound: 600000, every: 250 }

// The display page's exposed state and context, found in the running app's component tree (the
// production build keeps only the root vnode, on the mount element).
const DISPLAY = `
  const findDisplay = (vnode) => {
    if (!vnode) return null
    const c = vnode.component
    if (c) return c.type && c.type.name === 'gpu_mode' ? c.exposed : findDisplay(c.subTree)
    if (vnode.suspense) return findDisplay(vnode.suspense.activeBranch)
    if (Array.isArray(vnode.children)) for (const child of vnode.children) { const f = findDisplay(child); if (f) return f }
    return null
  }
  const display = findDisplay(document.querySelector('#app')._vnode)
`

const display = await startDisplay()
const home = makeHome()
const folder = join(home.dataDir, 'sitepack', 'bench')
mkdirSync(folder, { recursive: true })
let app
try {
  // One exhibit per run, each with its own file, and pairs for the preloaded neighbour; the files
  // follow once the model is made.
  const exhibits = [...runNames.map((i) => `ours-${i}`), `ours-${RUNS + 1}`, ...NEIGHBOUR_RUNS.flatMap((i) => [`nb-a${i}`, `nb-b${i}`])]
  for (const [i, name] of exhibits.entries()) {
    const id = await invokeHeadless(home, 'save_exhibit', {
      item: exhibitRecord({ project_name: name, model_path: `/sitepack/bench/${name}.glb`, sort_order: i }),
    })
    await invokeHeadless(home, 'save_exhibit_config', { exhibitId: id, config: {} })
  }
  const bundle = await bundleForPage(fileURLToPath(new URL('./program_page.js', import.meta.url)))
  app = await launch({ display: display.display, home })
  const s = app.session
  await s.cmd('POST', '/timeouts', { script: 600000 })
  await waitFor('the catalogue', () => s.execute(`return document.querySelectorAll('.catalog-card').length === ${exhibits.length}`), PAGE_BOUND)
  await s.execute(`${bundle}\n;return true`)

  const size = await inPage(
    s,
    `const bytes = new Uint8Array(await pvqProgramBench.makeTexturedGlb());
     await __PVQ__.fs.writeFile((await __PVQ__.path.appDataDir()) + '/sitepack/bench/model.glb', bytes);
     return bytes.byteLength`,
  )
  const files = [...exhibits, ...runNames.flatMap((i) => [`chain-${i}`, `plain-${i}`])]
  for (const name of files) linkSync(join(folder, 'model.glb'), join(folder, `${name}.glb`))
  process.stderr.write(`model file: ${(size / 1048576).toFixed(1)} MB\n`)

  const router = `document.querySelector('#app').__vue_app__.config.globalProperties.$router`
  await s.execute(`${router}.addRoute({ path: '/bench-bare', component: { render: () => null } }); return true`)

  // A fresh display page (the route it starts on, or a visit back), idle, with the bench's calls
  // over its context: the display's switch to exhibit `index` of the list `names` (the page's
  // list for the time) until its first frame, the shown model going off the screen first so that
  // only the new one can cover the centre; `cached` says whether the model must already be in the
  // page's cache.
  async function visitDisplay() {
    await s.execute(`if (window.__bareCanvas) window.__bareCanvas.style.display = 'none'; ${router}.push('/main'); return true`)
    await waitFor('the catalogue', () => s.execute(`return document.querySelectorAll('.catalog-card').length === ${exhibits.length}`), PAGE_BOUND)
    // Nothing the page started on its own (a preload) may still be loading when the clock starts.
    await waitFor('an idle scene', () => s.execute(`${DISPLAY}; const sc = display && display.ctx.scene; return !!sc && !(sc.pendingLoads && sc.pendingLoads.size)`), PAGE_BOUND)
    await s.execute(`${DISPLAY}
      const { ctx, state } = display
      const scene = ctx.scene
      const gl = () => scene.renderer.getContext()
      const all = state.exhibits.slice()
      const entryOf = (name) => {
        const e = all.find((x) => x.projectName === name)
        if (!e) throw new Error('no exhibit ' + name)
        return e
      }
      window.__benchSwitch = async (names, index, cached) => {
        const list = names.map(entryOf)
        const entry = list[index]
        if (!!(scene.modelCache && scene.modelCache.has(entry.model)) !== cached) throw new Error((cached ? 'not preloaded: ' : 'already loaded: ') + entry.model)
        state.exhibits = list
        ctx.parts.nav.hideCurrentModel()
        await pvqProgramBench.frameShowing(gl, false, 300000)
        const start = performance.now()
        await ctx.parts.nav.showExhibit({ item: { label: entry.projectName, value: entry.projectName }, index })
        await pvqProgramBench.frameShowing(gl, true, 300000)
        const took = performance.now() - start
        return { ms: took, url: entry.model, mode: scene.activeMode, width: gl().drawingBufferWidth, height: gl().drawingBufferHeight,
                 css: [scene.renderer.domElement.clientWidth, scene.renderer.domElement.clientHeight] }
      }
      window.__benchPreloaded = async (name) => {
        const model = entryOf(name).model
        while (!(scene.modelCache && scene.modelCache.has(model)) || (scene.pendingLoads && scene.pendingLoads.size)) await new Promise((done) => setTimeout(done, 50))
      }
      return true`)
  }

  // An empty page of the same window (the display's scene goes with its page), and on it the
  // engine alone, made once, on a canvas of the display canvas's size kept outside the app.
  async function visitBare(info) {
    await s.execute(`${router}.push('/bench-bare'); return true`)
    await waitFor('the display page gone', () => s.execute(`return !document.querySelector('.gpu-mode')`), PAGE_BOUND)
    await inPage(
      s,
      `const [width, height, cssWidth, cssHeight] = arguments
       if (!window.__bareCanvas) {
         const canvas = (window.__bareCanvas = document.createElement('canvas'))
         canvas.style.cssText = 'position:fixed;left:0;top:0;width:' + cssWidth + 'px;height:' + cssHeight + 'px'
         document.body.appendChild(canvas)
         window.__bare = pvqProgramBench.makeBareScene(canvas, width, height)
       }
       window.__bareCanvas.style.display = 'block'
       return true`,
      [info.width, info.height, ...info.css],
    )
  }

  // Ours on a display page kept running, as an operator's is (its renderer warm after a warm-up
  // switch); the bare engine likewise. Half of ours, then the bare engine, then the other half on
  // a display page visited anew, so that a drift in a shared machine's load reaches every
  // contender alike. Ours are cold switches: the list holds only the exhibit shown, so no
  // neighbour is preloaded ahead.
  const times = { ours: [], chain: [], plain: [] }
  let oursInfo
  const note = (name, i, r, warmUp = i === 0) => {
    process.stderr.write(`${name} ${warmUp ? 'warm-up' : `run ${i}`}: ${ms(r.ms)}\n`)
    if (!warmUp) times[name].push(r.ms)
  }
  const oursRuns = async (indices) => {
    await visitDisplay()
    for (const [k, i] of indices.entries()) {
      oursInfo = await inPage(s, `return await window.__benchSwitch(arguments[0], 0, false)`, [[`ours-${i}`]])
      if (!oursInfo.url.startsWith('asset://')) throw new Error(`the display loaded ${oursInfo.url}, not an asset:// URL`)
      note('ours', i, oursInfo, k === 0)
    }
  }
  const half = Math.ceil(RUNS / 2)
  await oursRuns(runNames.slice(0, half + 1))
  await visitBare(oursInfo)
  for (const i of runNames) {
    for (const [name, chain] of [['chain', true], ['plain', false]]) {
      const url = oursInfo.url.replace(/ours-\d+\.glb$/, `${name}-${i}.glb`)
      note(name, i, await inPage(s, `return await window.__bare.run(arguments[0], arguments[1])`, [url, chain]))
    }
  }
  // The second display page's own warm-up switch goes first.
  await oursRuns([RUNS + 1, ...runNames.slice(half + 1)])
  // A switch to the neighbour that the page preloaded after showing the first of two exhibits.
  const neighbourTimes = []
  for (const i of NEIGHBOUR_RUNS) {
    const pair = [`nb-a${i}`, `nb-b${i}`]
    const r = await inPage(
      s,
      `await window.__benchSwitch(arguments[0], 0, false)
       await window.__benchPreloaded(arguments[0][1])
       return await window.__benchSwitch(arguments[0], 1, true)`,
      [pair],
    )
    neighbourTimes.push(r.ms)
    process.stderr.write(`preloaded neighbour ${i + 1}: ${ms(r.ms)}\n`)
  }

  // The engine's warning about a second copy of itself comes from the bundle injected here.
  const warnings = appLogEntries(home)
    .filter((e) => (e.level === 'WARN' || e.level === 'ERROR') && !e.message.includes('Multiple instances of Three.js'))
    .map((e) => e.message)
  const [oursTimes, chainTimes, plainTimes] = [times.ours, times.chain, times.plain]
  const ours = median(oursTimes)
  console.log(`in the program over asset:// (WebKitGTK, software WebGL), drawing size ${oursInfo.width}x${oursInfo.height}`)
  console.log(`GLB size: ${(size / 1048576).toFixed(1)} MB (8 meshes, 4 JPEG and 2 PNG textures of 2048 px); ${RUNS} runs after a warm-up, medians`)
  console.log(`our scene path: ${oursInfo.mode}`)
  console.log(`runs: ours ${oursTimes.map(ms).join(', ')}`)
  console.log(`runs: bare, display passes ${chainTimes.map(ms).join(', ')}; plain render ${plainTimes.map(ms).join(', ')}`)
  console.log(`load to first frame: ours ${ms(ours)}, bare three.js with the display's passes ${ms(median(chainTimes))}, ratio ${(ours / median(chainTimes)).toFixed(2)} (target <= 1.2)`)
  console.log(`load to first frame: ours ${ms(ours)}, bare three.js plain render ${ms(median(plainTimes))}, ratio ${(ours / median(plainTimes)).toFixed(2)}`)
  console.log(`switch to a preloaded neighbour: ${neighbourTimes.map(ms).join(', ')}; median ${ms(median(neighbourTimes))} against a cold switch ${ms(ours)}, ratio ${(median(neighbourTimes) / ours).toFixed(3)}`)
  if (warnings.length) console.log(`the program warned: ${[...new Set(warnings)].slice(0, 5).join(' | ')}`)
} finally {
  await app?.stop()
  await display.stop()
  home.remove()
}
