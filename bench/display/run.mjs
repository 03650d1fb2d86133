// Card click to first frame: a 20 MB GLB shown through the display page's exhibit switch
// (`showExhibit`) against the scene's own `loadModel` plus the frame that shows it, in the same
// headless chromium and the same scene; and a switch to a neighbour the page preloaded against a
// cold switch to a model of the same size. One run, ratios printed.
// Run from web/: node ../bench/display/run.mjs
import { openScenePage } from '../../web/tests/browser/harness.mjs'

// The page's static files (the studio environment maps every switch applies) must exist, as
// they do in the program; the generator skips files it already wrote.
await import('../../web/scripts/generate-static.mjs')

const started = Date.now()
const progress = (what) => console.error(`[${((Date.now() - started) / 1000).toFixed(0)} s] ${what}`)

progress('building the test page')
const { page, close } = await openScenePage()
const pageLog = []
page.on('console', (m) => {
  const text = m.text()
  if (text.startsWith('bench: ')) progress(text.slice(7))
  else pageLog.push(text)
})
page.on('pageerror', (e) => pageLog.push(`page error: ${e.message}`))
// Each 20 MB load takes seconds in software rendering; a loaded machine may take minutes.
page.setDefaultTimeout(0)

try {
  const r = await page.evaluate(async () => {
    const say = (what) => console.log(`bench: ${what}`)
    const deadline = (ms) => performance.now() + ms
    async function until(cond, what, ms = 300000) {
      const end = deadline(ms)
      while (!cond()) {
        if (performance.now() > end) throw new Error(`timed out waiting for ${what}`)
        await new Promise((done) => setTimeout(done, 50))
      }
    }
    // The frame that shows what was just loaded: the scene's next render, drawn to the end.
    const drawn = async () => {
      await sceneTest.nextFrames(1)
      threeScene.renderer.getContext().finish()
    }
    const timed = async (body) => {
      const t0 = performance.now()
      await body()
      await drawn()
      return performance.now() - t0
    }

    say('generating the 20 MB GLB')
    const bytes = await (await fetch(await sceneTest.bigGlbUrl(20))).arrayBuffer()
    const put = await fetch('/fixtures/big.glb', { method: 'PUT', body: bytes })
    if (!put.ok) throw new Error(`upload: ${put.status}`)
    // One file; every load takes its own address (the server ignores the query), so nothing is
    // served from a cache and each load fetches and parses the whole file.
    const url = (tag) => `${location.origin}/fixtures/big.glb?${tag}`

    // Warm-up of both paths on a small model of the same material: shader programs and the
    // loader's code are compiled before anything is timed.
    const smallBytes = await (await fetch(await sceneTest.bigGlbUrl(1))).arrayBuffer()
    const small = await fetch('/fixtures/small.glb', { method: 'PUT', body: smallBytes })
    if (!small.ok) throw new Error(`upload: ${small.status}`)
    await threeScene.loadModel(`${location.origin}/fixtures/small.glb?warm-bare`)
    await drawn()
    await sceneTest.makeDisplay([`${location.origin}/fixtures/small.glb?warm-card`]).show(0)
    await drawn()

    // Where a card click spends its time: the scene operations it waits for, summed per name.
    const phases = {}
    let timing = false
    for (const name of ['setEnvironmentSources', 'loadModel', 'resetForExhibitSwitch']) {
      const own = threeScene[name]
      threeScene[name] = (...args) => {
        if (!timing) return own(...args)
        const t0 = performance.now()
        const add = () => (phases[name] = (phases[name] ?? 0) + performance.now() - t0)
        const out = own(...args)
        if (out && typeof out.then === 'function') return out.finally(add)
        add()
        return out
      }
    }

    // The scene calls a card click waits for, made directly: the environment applied again (the
    // exhibit's map, here the default one the scene already shows), then the model.
    const sceneCalls = (tag) => async () => {
      await threeScene.setEnvironmentSources({ exhibitHdrPath: 'HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg', exhibitHdrRotation: 0, backgroundHdrPath: '' })
      await threeScene.loadModel(url(tag))
    }

    // Bare, scene calls, card, card, scene calls, bare: no side gains from running first or last.
    const bare = []
    const calls = []
    const card = []
    // Every timed load replaces a model of the same size: the first one too (replacing the small
    // warm-up model would spare it the big one's disposal).
    say('a model of the size first, untimed')
    await threeScene.loadModel(url('before'))
    await drawn()
    say('bare load 1')
    bare.push(await timed(() => threeScene.loadModel(url('bare1'))))
    say('environment and load 1')
    calls.push(await timed(sceneCalls('calls1')))
    for (const tag of ['card1', 'card2']) {
      say(`card click ${tag.slice(-1)}`)
      // A catalogue of one: no neighbour preload runs beside the measured frame.
      const display = sceneTest.makeDisplay([url(tag)])
      timing = true
      card.push(await timed(() => display.show(0)))
      timing = false
    }
    say('environment and load 2')
    calls.push(await timed(sceneCalls('calls2')))
    say('bare load 2')
    bare.push(await timed(() => threeScene.loadModel(url('bare2'))))

    // Two neighbours: showing the first preloads the second; the switch to it is then timed.
    say('neighbours: first shown, the next one preloading')
    const display = sceneTest.makeDisplay([url('n0'), url('n1')])
    await display.show(0)
    await until(() => threeScene.modelCache.has(url('n1')) && threeScene.pendingLoads.size === 0, 'the neighbour preload')
    say('switch to the preloaded neighbour')
    const preloaded = await timed(() => display.show(1))
    threeScene.dispose()
    const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length
    for (const name of Object.keys(phases)) phases[name] /= card.length
    return { size: bytes.byteLength, bare, card, calls, bareMean: mean(bare), cardMean: mean(card), callsMean: mean(calls), preloaded, phases }
  })
  const ms = (v) => `${v.toFixed(0)} ms`
  console.log(`GLB size: ${(r.size / 1048576).toFixed(1)} MB`)
  console.log(
    `card to first frame: showExhibit ${ms(r.cardMean)} (${r.card.map(ms).join(', ')}), ` +
      `scene loadModel + frame ${ms(r.bareMean)} (${r.bare.map(ms).join(', ')}), ratio ${(r.cardMean / r.bareMean).toFixed(2)} (target <= 1.2)`,
  )
  console.log(
    `card to first frame against the same scene calls made directly (environment, then loadModel) ${ms(r.callsMean)} ` +
      `(${r.calls.map(ms).join(', ')}): ratio ${(r.cardMean / r.callsMean).toFixed(2)}, the page's own share of a card click`,
  )
  const parts = Object.entries(r.phases).map(([name, v]) => `${name} ${ms(v)}`)
  console.log(
    `card click, scene calls waited for (mean): ${parts.join(', ')}, the rest ${ms(r.cardMean - Object.values(r.phases).reduce((a, b) => a + b, 0))}`,
  )
  console.log(`switch to a preloaded neighbour ${ms(r.preloaded)}, cold switch ${ms(r.cardMean)}, ratio ${(r.preloaded / r.cardMean).toFixed(3)}`)
} catch (error) {
  console.error(pageLog.slice(-40).join('\n'))
  throw error
} finally {
  await close()
}
