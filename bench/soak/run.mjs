// Soak benchmark (not a test): the real program left running its auto loop, as an exhibit screen
// runs all day, while its memory, descriptors and threads are watched.
//
// It makes a data home with four GLB models of 5 to 20 MB (photo-like 2048x2048 JPEG textures),
// a video exhibit in loop mode, a Gaussian splat exhibit and an image background with a
// reflection map (bench/soak/fixtures.mjs), turns `auto_loop` on at the smallest `loop_time` (1 s),
// and starts the program under its own Xvfb. Every 30 s it samples the resident memory of the
// program and of each process below it (WebKit's web and network processes, found by parent
// pid), their open descriptors and threads, and the page's switch count (a counter on the scene's
// per-switch reset, read over WebDriver). At the end it prints, over the samples after a warm-up
// of 100 switches, each series' least-squares growth per 1,000 switches, the web process's peak,
// every warning and error record app.log and backend.log gained, and any web process that ended
// while the program ran, and where the web process's memory lay (smaps) at its first sample, after
// the first switch and at its peak. A series misses its trend target only when its least-squares
// growth is above the limit and its last third's mean stands above its first third's by more
// than the noise floor (bench/soak/trend.mjs): media threads each clip starts and ends swing the
// thread count by a third, which tilts a fitted line but not the thirds. The floor of each window
// of ten samples is printed beside the threads. The verdict's self-test: `node --test bench/soak/`.
// Targets: after warm-up the web process never above 1.5 GiB; every RSS
// trend under 2 % per 1,000 switches; descriptors and threads flat; no error records; no
// page-process crash.
//
// Run from web/ with the program's binaries, as the end-to-end tests get them, niced and on two
// cores so that it leaves the machine to others:
//   PVQ_BIN=../build/src/shell/pvq PVQ_INVOKE=../build/tests/pvq-invoke \
//     nice -n 10 taskset -c 6,7 node ../bench/soak/run.mjs <minutes>
// Ctrl-C ends it early with its report. Environment: PVQ_SOAK_EVERY (seconds between samples,
// default 30), PVQ_SOAK_WARMUP (switches, default 100), PVQ_SOAK_SAMPLES (file that gets every
// sample as one JSON line), PVQ_SOAK_KEEP (keep the data home).
import { appendFileSync, existsSync, readFileSync, readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { PVQ, PVQ_INVOKE, launch, makeHome, startDisplay, waitFor } from '../../tests/e2e/lib/harness.mjs'
import { prepareSoak } from './fixtures.mjs'
import { smapsSummary } from './smaps.mjs'
import { floorGrowthPer1000, growthVerdict } from './trend.mjs'

if (!PVQ || !PVQ_INVOKE) {
  console.error('PVQ_BIN and PVQ_INVOKE must name the program and pvq-invoke')
  process.exit(2)
}
const MINUTES = Number(process.argv[2] ?? 60)
const EVERY_S = Number(process.env.PVQ_SOAK_EVERY) || 30
const WARMUP = Number(process.env.PVQ_SOAK_WARMUP ?? 100)
const SAMPLES_FILE = process.env.PVQ_SOAK_SAMPLES
const GIB = 1073741824
const MIB = 1048576
const WEB_LIMIT = 1.5 * GIB
const TREND_LIMIT = 2
// Samples per window whose lowest thread count makes the thread trend (see floorGrowthPer1000).
const FLOOR_WINDOW = 10

// --- processes -----------------------------------------------------------------------------
function status(pid) {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8')
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN)
  let fds = NaN
  try {
    fds = readdirSync(`/proc/${pid}/fd`).length
  } catch {
    /* not ours to read */
  }
  return { rss: field('VmRSS') * 1024, anon: field('RssAnon') * 1024, threads: field('Threads'), fds }
}

// The program and every process below it, by parent pid.
function tree(root) {
  const parents = new Map()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      const comm = stat.slice(stat.indexOf('(') + 1, close)
      const ppid = Number(stat.slice(close + 2).split(' ')[1])
      parents.set(Number(name), { ppid, comm })
    } catch {
      /* gone meanwhile */
    }
  }
  const out = []
  const walk = (pid, comm) => {
    out.push({ pid, comm })
    for (const [child, p] of parents) if (p.ppid === pid) walk(child, p.comm)
  }
  if (parents.has(root)) walk(root, 'program')
  return out
}

const isWeb = (comm) => comm.startsWith('WebKitWebProces')

// --- logs ----------------------------------------------------------------------------------
// New lines of a log since the last read; a file cut back by its trim is read again from its
// start (the records already seen are recognised by their text).
function logTail(file) {
  let offset = 0
  return () => {
    if (!existsSync(file)) return []
    const size = statSync(file).size
    if (size < offset) offset = 0
    if (size === offset) return []
    const text = readFileSync(file).subarray(offset, size).toString('utf8')
    const end = text.lastIndexOf('\n') + 1
    offset += Buffer.byteLength(text.slice(0, end))
    return text.slice(0, end).split('\n').filter(Boolean)
  }
}

function levelOf(line) {
  try {
    return String(JSON.parse(line).level || '').toUpperCase()
  } catch {
    return /^\[[^\]]*\]\[[^\]]*\]\[[^\]]*\]\[(\w+)\]/.exec(line)?.[1]?.toUpperCase() ?? ''
  }
}

// --- page ----------------------------------------------------------------------------------
// Installs (once per page life) a counter on the scene's per-switch reset, which every exhibit
// switch calls, and answers it with the renderer's resource counts.
const PAGE_PROBE = `
  const sc = window.threeScene
  if (!sc) return null
  if (!window.__soak) {
    window.__soak = { switches: 0 }
    const own = sc.resetForExhibitSwitch
    sc.resetForExhibitSwitch = function (...args) { window.__soak.switches++; return own.apply(this, args) }
  }
  const info = sc.renderer && sc.renderer.info
  return { switches: window.__soak.switches, geometries: info ? info.memory.geometries : null, textures: info ? info.memory.textures : null,
           cached: sc.modelCache ? sc.modelCache.size : null, cachedBytes: sc.modelCache ? sc.modelCache.bytes : null }`

// Ctrl-C or a TERM ends the run early, with its report, and stops what it started.
let stopping = false
const wake = new AbortController()
for (const signal of ['SIGINT', 'SIGTERM'])
  process.on(signal, () => {
    stopping = true
    wake.abort()
  })

const display = await startDisplay()
const home = makeHome()
let app
const samples = []
const records = new Set()
const ended = []
// Where the web process's memory lay: at the first sample, after the first switch, at its peak.
const where = { first: null, switched: null, peak: null }
try {
  const made = await prepareSoak(home)
  console.log(`soak: ${MINUTES} min, a sample every ${EVERY_S} s, warm-up ${WARMUP} switches; exhibits:\n  ${made.join('\n  ')}`)
  const tails = ['app.log', 'backend.log'].map((f) => [f, logTail(join(home.dataDir, f))])
  const readLogs = () => {
    for (const [name, next] of tails)
      for (const line of next()) if (/^(WARN|WARNING|ERROR|CRITICAL|FATAL)$/.test(levelOf(line))) records.add(`${name}: ${line}`)
  }
  app = await launch({ display: display.display, home, env: { PVQ_REMOTE_BIND: '127.0.0.1', PVQ_REMOTE_ANNOUNCE: '127.0.0.1:9' } })
  const s = app.session
  await waitFor('the display page', () => s.execute(PAGE_PROBE), { bound: 300000, every: 500 })
  readLogs()

  const start = Date.now()
  const end = start + MINUTES * 60000
  let counted = 0
  let lastPage = null
  let webPids = new Set()
  for (;;) {
    const t = (Date.now() - start) / 1000
    if (app.app.exitCode !== null || app.app.signalCode !== null) {
      ended.push(`the program ended at ${t.toFixed(0)} s (code ${app.app.exitCode}, signal ${app.app.signalCode})`)
      break
    }
    let page = null
    try {
      page = await s.execute(PAGE_PROBE)
    } catch (e) {
      page = { error: e.message }
    }
    // A page that started again (reloaded after its process ended) counts from 0 anew.
    if (page && Number.isFinite(page.switches)) {
      if (lastPage && page.switches < lastPage.switches) counted += lastPage.switches
      lastPage = page
    }
    const procs = []
    for (const p of tree(app.app.pid)) {
      try {
        procs.push({ ...p, ...status(p.pid) })
      } catch {
        /* ended between listing and reading */
      }
    }
    const nowWeb = new Set(procs.filter((p) => isWeb(p.comm)).map((p) => p.pid))
    for (const pid of webPids) if (!nowWeb.has(pid)) ended.push(`web process ${pid} ended at ${t.toFixed(0)} s`)
    webPids = nowWeb
    readLogs()
    const sample = { t, switches: counted + (lastPage?.switches ?? 0), page, procs }
    for (const web of procs.filter((p) => isWeb(p.comm))) {
      const at = () => ({ rss: web.rss, switches: sample.switches, groups: smapsSummary(web.pid) })
      if (!where.first) {
        where.first = at()
        // The allocator setting the program hands its page process.
        const env = readFileSync(`/proc/${web.pid}/environ`, 'utf8').split('\0')
        console.log(`web process ${web.pid}: ${env.find((e) => e.startsWith('MALLOC_MMAP_THRESHOLD_=')) ?? 'no MALLOC_MMAP_THRESHOLD_'}`)
      }
      if (!where.switched && sample.switches >= 1) where.switched = at()
      if (!where.peak || web.rss > where.peak.rss) where.peak = at()
    }
    samples.push(sample)
    if (SAMPLES_FILE) appendFileSync(SAMPLES_FILE, JSON.stringify(sample) + '\n')
    const mem = procs
      .map((p) => `${p.comm === 'program' ? 'program' : p.comm.replace(/^WebKit/, '')}:${(p.rss / MIB).toFixed(0)}M/${p.fds}fd/${p.threads}th`)
      .join(' ')
    const info =
      page && !page.error
        ? ` gl ${page.geometries}g/${page.textures}t cache ${page.cached}/${((page.cachedBytes ?? 0) / MIB).toFixed(0)}M`
        : page?.error
          ? ` page: ${page.error.slice(0, 80)}`
          : ''
    console.log(`${(t / 60).toFixed(1)} min, ${sample.switches} switches: ${mem}${info}`)
    if (Date.now() >= end || stopping) break
    await sleep(Math.min(EVERY_S * 1000, end - Date.now()), undefined, { signal: wake.signal }).catch(() => undefined)
  }
} finally {
  await app?.stop()
  await display.stop()
  report()
  if (!process.env.PVQ_SOAK_KEEP) home.remove()
}

function report() {
  if (!samples.length) return
  const last = samples[samples.length - 1]
  console.log(`\n${last.switches} switches in ${(last.t / 60).toFixed(1)} min; trends after ${WARMUP} switches (least squares):`)
  const failures = []
  // Series by process name and pid: a process that came anew is a series of its own.
  const keys = new Map()
  for (const sample of samples) for (const p of sample.procs) keys.set(`${p.comm}#${p.pid}`, p)
  for (const [key, proc] of keys) {
    const of = (field) => (sample) => sample.procs.find((p) => `${p.comm}#${p.pid}` === key)?.[field] ?? NaN
    const after = samples
      .filter((x) => x.switches >= WARMUP)
      .map(of('rss'))
      .filter(Number.isFinite)
    if (!after.length) continue
    const line = [`  ${key}: RSS ${(Math.min(...after) / MIB).toFixed(0)}..${(Math.max(...after) / MIB).toFixed(0)} MiB`]
    for (const [field, unit, scale] of [
      ['rss', 'MiB', MIB],
      ['anon', 'MiB', MIB],
      ['fds', '', 1],
      ['threads', '', 1],
    ]) {
      const { growth: g, rise, grows } = growthVerdict(samples, of(field), WARMUP, TREND_LIMIT)
      if (!g) continue
      const fmt = (v) => (v / scale).toFixed(1)
      line.push(`${field} ${g.per1000 >= 0 ? '+' : ''}${fmt(g.per1000)}${unit} (${g.percent.toFixed(1)} %)/1000`)
      if (rise) line.push(`thirds ${fmt(rise.first)}->${fmt(rise.last)}${unit} (rise ${fmt(rise.rise)}, noise floor ${fmt(rise.noise)})`)
      // Threads come and go with the clips: the floor of each window is shown beside them.
      const floor = field === 'threads' ? floorGrowthPer1000(samples, of(field), WARMUP, FLOOR_WINDOW) : null
      if (floor) {
        const all = samples
          .filter((x) => x.switches >= WARMUP)
          .map(of(field))
          .filter(Number.isFinite)
        line.push(
          `threads ${Math.min(...all)}..${Math.max(...all)}, floor of each ${FLOOR_WINDOW} samples ${floor.per1000 >= 0 ? '+' : ''}${floor.per1000.toFixed(1)} (${floor.percent.toFixed(1)} %)/1000`,
        )
      }
      if (field !== 'anon' && grows)
        failures.push(`${key} ${field} grows ${g.percent.toFixed(1)} % per 1,000 switches, its last third above its first beyond the noise floor`)
    }
    console.log(line.join(', '))
    if (isWeb(proc.comm) && Math.max(...after) > WEB_LIMIT) failures.push(`${key} reached ${(Math.max(...after) / GIB).toFixed(2)} GiB`)
  }
  for (const [label, w] of [
    ['first sample', where.first],
    ['first switch', where.switched],
    ['peak', where.peak],
  ])
    if (w) console.log(`web process at its ${label} (${(w.rss / MIB).toFixed(0)} MiB, ${w.switches} switches), resident MiB: ${w.groups}`)
  if (last.switches < WARMUP + 2) failures.push(`only ${last.switches} switches: too few for a trend`)
  console.log(`warning and error records the logs gained: ${records.size}`)
  for (const r of records) console.log(`  ${r.length > 400 ? r.slice(0, 400) + '…' : r}`)
  if ([...records].some((r) => /"level":"ERROR"|\[ERROR\]|\[CRITICAL\]/i.test(r))) failures.push('error records in the logs')
  for (const e of ended) console.log(`  ${e}`)
  failures.push(...ended)
  const stderr = (app?.output() ?? '').split('\n').filter((l) => /panic|crash|segfault|terminated|abort/i.test(l))
  if (stderr.length) console.log(`program output of note:\n  ${stderr.slice(-20).join('\n  ')}`)
  console.log(failures.length ? `\nMISSED TARGETS:\n  ${failures.join('\n  ')}` : '\nall targets met')
}
