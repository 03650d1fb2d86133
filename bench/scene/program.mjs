// Exhibit switch, load to first frame, in the real program (WebKitGTK, software WebGL under Xvfb),
// beside bench/scene/run.mjs's Chromium run, on the same two models (the 20 MB photo-textured GLB
// and the earlier bench model), made in the program's own window and saved into the data folder's
// sitepack; each run reads its own hard link of its model over asset://, so no URL is loaded twice.
// Ours: exhibits saved headless, then the display page's own exhibit switch (the call a catalogue
// card makes), timed from the call to the first frame whose read-back centre pixel shows the model;
// the page's list holds only the exhibit being shown, so that no neighbour is preloaded ahead. The
// bare engine: the same glTF loader on the same asset:// URLs, in the same window on an empty page
// the display page is left for, on a fresh canvas of the display's drawing size (its
// post-processing passes, or one plain render). Per model, the contenders run interleaved (order
// rotated each round) over ROUNDS rounds, each on a page visited anew with a warm-up load there;
// medians with their spread and ratios are printed as the Chromium benchmark does, then a switch to
// a neighbour the page preloaded.
// Run from web/ with the program's binaries, as the end-to-end tests get them:
//   PVQ_BIN=../build/src/shell/pvq PVQ_INVOKE=../build/tests/pvq-invoke node ../bench/scene/program.mjs
//   (PVQ_BENCH_ROUNDS=<n>, default 5; PVQ_BENCH_MODELS=photo,current)
import { linkSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { PVQ, PVQ_INVOKE, appLogEntries, inPage, invokeHeadless, launch, makeHome, startDisplay, waitFor } from '../../tests/e2e/lib/harness.mjs'
import { exhibitRecord } from '../../tests/e2e/lib/exhibits.mjs'
import { bundleForPage } from '../../tests/e2e/lib/scene.mjs'
import { ROUNDS, interleaved, loadText, median, ratio, spread } from '../lib/rounds.mjs'

if (!PVQ || !PVQ_INVOKE) {
  console.error('PVQ_BIN and PVQ_INVOKE must name the program and pvq-invoke')
  process.exit(2)
}

const ms = (x) => `${x.toFixed(0)} ms`
const MODELS = (process.env.PVQ_BENCH_MODELS || 'photo,current').split(',')
const rounds = Array.from({ length: ROUNDS }, (_, r) => r)
const NEIGHBOUR_RUNS = [0, 1]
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
  // Per model, an exhibit for each of our runs (its warm-up's too) and pairs for the preloaded
  // neighbour, each with a file of its own; the files follow once the models are made.
  const oursNames = (m) => [
    ...rounds.flatMap((r) => [`${m}-ours-w${r}`, `${m}-ours-${r}`]),
    ...NEIGHBOUR_RUNS.flatMap((i) => [`${m}-nb-a${i}`, `${m}-nb-b${i}`]),
  ]
  const exhibits = MODELS.flatMap(oursNames)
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

  const holds = {}
  for (const m of MODELS) {
    holds[m] = await inPage(
      s,
      `const bytes = await pvqProgramBench.makeTexturedGlb(arguments[0] === 'photo' ? pvqProgramBench.photoModel : {});
       await __PVQ__.fs.writeFile((await __PVQ__.path.appDataDir()) + '/sitepack/bench/model-' + arguments[0] + '.glb', new Uint8Array(bytes));
       return await pvqProgramBench.describeGlb(bytes)`,
      [m],
    )
    const bareNames = rounds.flatMap((r) => ['chain', 'plain'].flatMap((c) => [`${m}-${c}-w${r}`, `${m}-${c}-${r}`]))
    for (const name of [...oursNames(m), ...bareNames]) linkSync(join(folder, `model-${m}.glb`), join(folder, `${name}.glb`))
    process.stderr.write(`${m} model: ${holds[m]}\n`)
  }

  const router = `document.querySelector('#app').__vue_app__.config.globalProperties.$router`
  await s.execute(`${router}.addRoute({ path: '/bench-bare', component: { render: () => null } }); return true`)

  // A fresh display page (the route it starts on, or a visit back), idle, with the bench's calls
  // over its context: the display's switch to exhibit `index` of the list `names` (the page's
  // list for the time) until its first frame, the shown model going off the screen first so that
  // only the new one can cover the centre; `cached` says whether the model must already be in the
  // page's cache.
  async function visitDisplay() {
    // Left first when it is shown (its list then holds one exhibit), so that it mounts anew.
    await s.execute(`${router}.push('/bench-bare'); return true`)
    await waitFor('the display page gone', () => s.execute(`return !document.querySelector('.gpu-mode')`), PAGE_BOUND)
    await s.execute(`window.__bareCanvas?.remove(); ${router}.push('/main'); return true`)
    await waitFor('the catalogue', () => s.execute(`return document.querySelectorAll('.catalog-card').length === ${exhibits.length}`), PAGE_BOUND)
    // Nothing the page started on its own (a preload) may still be loading when the clock starts.
    await waitFor(
      'an idle scene',
      () => s.execute(`${DISPLAY}; const sc = display && display.ctx.scene; return !!sc && !(sc.pendingLoads && sc.pendingLoads.size)`),
      PAGE_BOUND,
    )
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
        const loadedMs = performance.now() - start
        await pvqProgramBench.frameShowing(gl, true, 300000)
        const took = performance.now() - start
        return { ms: took, loadedMs, url: entry.model, mode: scene.activeMode, width: gl().drawingBufferWidth, height: gl().drawingBufferHeight,
                 css: [scene.renderer.domElement.clientWidth, scene.renderer.domElement.clientHeight] }
      }
      // Whether the page kept its preload of the exhibit (not given up for the cache's budget).
      window.__benchPreloaded = async (name) => {
        while (scene.pendingLoads && scene.pendingLoads.size) await new Promise((done) => setTimeout(done, 50))
        return !!(scene.modelCache && scene.modelCache.has(entryOf(name).model))
      }
      return true`)
  }

  // An empty page of the same window (the display's scene goes with its page), and on it the
  // engine alone, made anew, on a canvas of the display canvas's size kept outside the app.
  async function visitBare(info) {
    await s.execute(`${router}.push('/bench-bare'); return true`)
    await waitFor('the display page gone', () => s.execute(`return !document.querySelector('.gpu-mode')`), PAGE_BOUND)
    await inPage(
      s,
      `const [width, height, cssWidth, cssHeight] = arguments
       window.__bareCanvas?.remove()
       const canvas = (window.__bareCanvas = document.createElement('canvas'))
       canvas.style.cssText = 'position:fixed;left:0;top:0;width:' + cssWidth + 'px;height:' + cssHeight + 'px'
       document.body.appendChild(canvas)
       window.__bare = pvqProgramBench.makeBareScene(canvas, width, height)
       return true`,
      [info.width, info.height, ...info.css],
    )
  }

  // One run of a contender: a page visited anew, a warm-up load there, then the timed one.
  let oursInfo
  const oursRun = async (m, r) => {
    await visitDisplay()
    await inPage(s, `return await window.__benchSwitch(arguments[0], 0, false)`, [[`${m}-ours-w${r}`]])
    oursInfo = await inPage(s, `return await window.__benchSwitch(arguments[0], 0, false)`, [[`${m}-ours-${r}`]])
    if (!oursInfo.url.startsWith('asset://')) throw new Error(`the display loaded ${oursInfo.url}, not an asset:// URL`)
    process.stderr.write(`${m} ours round ${r + 1}: ${ms(oursInfo.ms)}\n`)
    return oursInfo
  }
  const bareRun = (chain) => async (m, r) => {
    // The bare engine takes the display canvas's size, known once ours has run.
    if (!oursInfo) await oursRun(m, r)
    await visitBare(oursInfo)
    const name = chain ? 'chain' : 'plain'
    const url = (n) => oursInfo.url.replace(/[^/]+\.glb$/, `${n}.glb`)
    await inPage(s, `return await window.__bare.run(arguments[0], arguments[1])`, [url(`${m}-${name}-w${r}`), chain])
    const result = await inPage(s, `return await window.__bare.run(arguments[0], arguments[1])`, [url(`${m}-${name}-${r}`), chain])
    process.stderr.write(`${m} bare-${name} round ${r + 1}: ${ms(result.ms)}\n`)
    return result
  }

  console.log(
    `in the program over asset:// (WebKitGTK, software WebGL); ${ROUNDS} interleaved rounds per model, each run on a page visited anew after a warm-up load there; medians [min..max]`,
  )
  console.log(`at the start: ${loadText()}`)
  for (const m of MODELS) {
    const runs = await interleaved({ ours: (r) => oursRun(m, r), chain: (r) => bareRun(true)(m, r), plain: (r) => bareRun(false)(m, r) })
    // A switch to the neighbour that the page preloaded after showing the first of two exhibits.
    await visitDisplay()
    const neighbourTimes = []
    for (const i of NEIGHBOUR_RUNS) {
      const pair = [`${m}-nb-a${i}`, `${m}-nb-b${i}`]
      const r = await inPage(
        s,
        `await window.__benchSwitch(arguments[0], 0, false)
         if (!(await window.__benchPreloaded(arguments[0][1]))) return null
         return await window.__benchSwitch(arguments[0], 1, true)`,
        [pair],
      )
      if (!r) break
      neighbourTimes.push(r.ms)
    }
    const { ours: o, chain, plain } = runs
    console.log(`\n== ${m} model, GLB ${holds[m]}; drawing size ${oursInfo.width}x${oursInfo.height}, our scene path: ${oursInfo.mode}`)
    console.log(`load to first frame, runs in round order: ours ${o.map((r) => ms(r.ms)).join(', ')}`)
    console.log(`  bare, display passes ${chain.map((r) => ms(r.ms)).join(', ')}; plain render ${plain.map((r) => ms(r.ms)).join(', ')}`)
    console.log(`medians: ours ${spread(o, 0)} ms, bare with the display's passes ${spread(chain, 0)} ms, bare plain ${spread(plain, 0)} ms`)
    const loaded = (list) =>
      spread(
        list.map((r) => r.loadedMs),
        0,
      )
    console.log(
      `of which until the model was ready to draw: ours ${loaded(o)} ms, bare with the display's passes ${loaded(chain)} ms, bare plain ${loaded(plain)} ms`,
    )
    console.log(`ratio ours / bare with the display's passes: ${ratio(o, chain)} (target <= 0.9)`)
    console.log(`ratio ours / bare plain render: ${ratio(o, plain)}`)
    if (neighbourTimes.length)
      console.log(
        `switch to a preloaded neighbour: ${neighbourTimes.map(ms).join(', ')}; median ${ms(median(neighbourTimes))} against a cold switch ${ms(median(o))}`,
      )
    else console.log('no neighbour preloaded: the model does not fit the cache budget beside the shown one')
  }
  console.log(`\nat the end: ${loadText()}`)

  // The engine's warning about a second copy of itself comes from the bundle injected here.
  const warnings = appLogEntries(home)
    .filter((e) => (e.level === 'WARN' || e.level === 'ERROR') && !e.message.includes('Multiple instances of Three.js'))
    .map((e) => e.message)
  if (warnings.length) console.log(`the program warned: ${[...new Set(warnings)].slice(0, 5).join(' | ')}`)
} finally {
  await app?.stop()
  await display.stop()
  home.remove()
}
