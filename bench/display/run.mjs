// Card click to first frame: a generated ~20 MB GLB shown through the display page's exhibit switch
// (`showExhibit`) against the scene's own `loadModel` plus the frame that shows it, and against the
// scene calls a click waits for made directly; and a switch to a neighbour the page preloaded
// against the cold switch. Contenders run interleaved (order rotated each round) over ROUNDS
// rounds, each on a fresh page that first warms both paths on a small model and loads a model of
// the size untimed. Medians with spread, ratios with the spread of the per-round ratios, the load.
// Run from web/: node ../bench/display/run.mjs   (PVQ_BENCH_ROUNDS=<n>, default 5)
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve } from '../../web/tests/browser/harness.mjs'
import { interleaved, loadText, median, ratio, ROUNDS, spread } from '../lib/rounds.mjs'

// The page's static files (the studio environment maps every switch applies) must exist, as
// they do in the program; the generator skips files it already wrote.
await import('../../web/scripts/generate-static.mjs')

const started = Date.now()
const progress = (what) => console.error(`[${((Date.now() - started) / 1000).toFixed(0)} s] ${what}`)

progress('building the test page')
const { server, origin } = await serve(await buildPage(fileURLToPath(new URL('../../web/tests/scene/', import.meta.url))))
const { context, close } = await launch()

async function freshPage() {
  const page = await context.newPage()
  // Each 20 MB load takes seconds in software rendering; a loaded machine may take minutes.
  page.setDefaultTimeout(0)
  const log = []
  page.on('console', (m) => log.push(m.text()))
  page.on('pageerror', (e) => log.push(`page error: ${e.message}`))
  await page.goto(`${origin}/`)
  await page.evaluate(() => window.sceneReady)
  return { page, log }
}

// In the page: the helpers every contender uses, then the contender's own timed run.
async function inPage([kind, tag]) {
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
  // Every load takes its own address (the server ignores the query): nothing comes from a cache.
  const url = (name) => `${location.origin}/fixtures/big.glb?${tag}-${name}`

  // Warm-up of both paths on a small model of the same material (shader programs and the loader's
  // code compiled), then a model of the size, so every timed load replaces one of its size.
  await threeScene.loadModel(`${location.origin}/fixtures/small.glb?${tag}-warm-bare`)
  await drawn()
  await sceneTest.makeDisplay([`${location.origin}/fixtures/small.glb?${tag}-warm-card`]).show(0)
  await drawn()
  if (kind !== 'preloaded') {
    await threeScene.loadModel(url('before'))
    await drawn()
  }

  if (kind === 'bare') return { ms: await timed(() => threeScene.loadModel(url('timed'))) }
  if (kind === 'calls') {
    // The scene calls a card click waits for: the environment applied again (the exhibit's map,
    // here the default one the scene already shows), then the model.
    return {
      ms: await timed(async () => {
        await threeScene.setEnvironmentSources({
          exhibitHdrPath: 'HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg',
          exhibitHdrRotation: 0,
          backgroundHdrPath: '',
        })
        await threeScene.loadModel(url('timed'))
      }),
    }
  }
  if (kind === 'card') {
    // Where a card click spends its time: the scene operations it waits for, summed per name.
    const phases = {}
    for (const name of ['setEnvironmentSources', 'loadModel', 'resetForExhibitSwitch']) {
      const own = threeScene[name]
      threeScene[name] = (...args) => {
        const t0 = performance.now()
        const add = () => (phases[name] = (phases[name] ?? 0) + performance.now() - t0)
        const out = own(...args)
        if (out && typeof out.then === 'function') return out.finally(add)
        add()
        return out
      }
    }
    // A catalogue of one: no neighbour preload runs beside the measured frame.
    const display = sceneTest.makeDisplay([url('timed')])
    return { ms: await timed(() => display.show(0)), phases }
  }
  // Two neighbours: showing the first preloads the second; the switch to it is timed.
  const display = sceneTest.makeDisplay([url('n0'), url('n1')])
  await display.show(0)
  await drawn()
  await until(() => threeScene.modelCache.has(url('n1')) && threeScene.pendingLoads.size === 0, 'the neighbour preload')
  return { ms: await timed(() => display.show(1)) }
}

const onFreshPage = (kind) => async (round) => {
  const { page, log } = await freshPage()
  try {
    const r = await page.evaluate(inPage, [kind, `${kind}${round}`])
    progress(`${kind} round ${round + 1}: ${r.ms.toFixed(0)} ms`)
    return r
  } catch (error) {
    console.error(log.slice(-40).join('\n'))
    throw error
  } finally {
    await page.close()
  }
}

try {
  progress('generating the models')
  const maker = await freshPage()
  const sizes = await maker.page.evaluate(async () => {
    const put = async (name, megabytes) => {
      const bytes = await (await fetch(await sceneTest.bigGlbUrl(megabytes))).arrayBuffer()
      const res = await fetch(`/fixtures/${name}`, { method: 'PUT', body: bytes })
      if (!res.ok) throw new Error(`upload: ${res.status}`)
      return bytes.byteLength
    }
    return { big: await put('big.glb', 20), small: await put('small.glb', 1) }
  })
  await maker.page.close()

  console.log(`${ROUNDS} interleaved rounds, each run on a fresh page; at the start: ${loadText()}`)
  const runs = await interleaved({
    bare: onFreshPage('bare'),
    calls: onFreshPage('calls'),
    card: onFreshPage('card'),
    preloaded: onFreshPage('preloaded'),
  })
  const mib = (n) => `${(n / 1048576).toFixed(1)} MiB`
  console.log(`GLB ${mib(sizes.big)} (warm-up model ${mib(sizes.small)}), both measured`)
  console.log(
    `card to first frame: showExhibit ${spread(runs.card, 0)} ms, scene loadModel + frame ${spread(runs.bare, 0)} ms, ` +
      `environment then loadModel + frame ${spread(runs.calls, 0)} ms (median [min..max])`,
  )
  console.log(`RATIO card click / scene loadModel: ${ratio(runs.card, runs.bare)} (target <= 1.2)`)
  console.log(`RATIO card click / the same scene calls made directly: ${ratio(runs.card, runs.calls)} (the page's own share)`)
  const phaseNames = Object.keys(runs.card[0].phases)
  const phaseMedians = phaseNames.map((name) => [name, median(runs.card.map((r) => r.phases[name] ?? 0))])
  const inPhases = phaseMedians.reduce((a, [, v]) => a + v, 0)
  console.log(
    `card click, scene calls waited for (medians): ${phaseMedians.map(([n, v]) => `${n} ${v.toFixed(0)} ms`).join(', ')}, ` +
      `the rest ${(median(runs.card) - inPhases).toFixed(0)} ms`,
  )
  console.log(`switch to a preloaded neighbour ${spread(runs.preloaded, 0)} ms, cold switch ${spread(runs.card, 0)} ms`)
  console.log(`RATIO preloaded switch / cold switch: ${ratio(runs.preloaded, runs.card)}`)
  console.log(`at the end: ${loadText()}`)
} finally {
  await close()
  server.close()
}
