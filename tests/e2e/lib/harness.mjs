// End-to-end harness: a virtual display with a window manager, the real program started with
// automation allowed, and WebKitWebDriver attached to it over the WebDriver HTTP protocol.
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, mkdirSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve as absolute } from 'node:path'
import { after, before } from 'node:test'
import { setTimeout as sleep } from 'node:timers/promises'

export const PVQ = process.env.PVQ_BIN
export const PVQ_INVOKE = process.env.PVQ_INVOKE

// Programs started by `launch` and not yet stopped: a wait gives up at once when one of them ended
// unasked, and a wait that gives up tells what their pages show.
const running = new Set()

// An error no further attempt can cure: waitFor passes it on at once.
export function fatal(message) {
  const e = new Error(message)
  e.fatal = true
  return e
}

function endedUnasked() {
  for (const r of running) {
    const p = r.app
    if (!r.endExpected && (p.exitCode !== null || p.signalCode !== null))
      return `the program ended (code ${p.exitCode}, signal ${p.signalCode}):\n${r.output().slice(-3000)}`
  }
  return null
}

// What the running programs' pages show, and their last page-log warnings and errors.
async function pageStates() {
  const out = []
  for (const r of running) {
    if (r.session) {
      try {
        const st = await r.session.driver.req('POST', `/session/${r.session.id}/execute/sync`, { script: PAGE_STATE, args: [] }, { timeout: 10000 })
        out.push(`page: ${JSON.stringify(st)}`)
      } catch (e) {
        out.push(`page: unreadable (${e.message})`)
      }
    }
    const logged = appLogEntries(r.home)
      .filter((l) => l.level === 'ERROR' || l.level === 'WARN')
      .slice(-10)
      .map((l) => `  ${l.level} ${l.message}`)
    if (logged.length) out.push('app.log:\n' + logged.join('\n'))
  }
  return out.length ? '\n' + out.join('\n') : ''
}

const PAGE_STATE = `const texts = (css) => Array.from(document.querySelectorAll(css)).map((e) => e.textContent.trim()).filter(Boolean)
  return { hash: location.hash, messages: texts('.el-message'), boxes: texts('.el-message-box'),
           dialogs: texts('.el-dialog__header'), loading: document.querySelectorAll('.el-loading-mask').length }`

// Waits for a condition: a bound on how long to wait, never an assertion on speed. It fails at
// once when the program ended unasked or the session is lost, and a failure names what it waited
// for, the last error and what the page showed.
export async function waitFor(what, fn, { bound = 30000, every = 100 } = {}) {
  const end = Date.now() + bound
  let last
  for (;;) {
    try {
      const v = await fn()
      if (v) return v
    } catch (e) {
      last = e
      // A lost session never comes back: waiting on only hides the cause.
      if (e?.fatal || /invalid session id/.test(e?.message)) throw new Error(`gave up waiting for ${what}: ${e.message}`)
    }
    const ended = endedUnasked()
    if (ended) throw new Error(`gave up waiting for ${what}: ${ended}`)
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}${last ? ': ' + (last.message || last) : ''}${await pageStates()}`)
    await sleep(every)
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer()
    s.on('error', reject)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

function exitOf(proc) {
  return new Promise((resolve) => {
    if (proc.exitCode !== null || proc.signalCode !== null) resolve({ code: proc.exitCode, signal: proc.signalCode })
    else proc.once('exit', (code, signal) => resolve({ code, signal }))
  })
}

async function stop(proc) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return
  const done = exitOf(proc)
  proc.kill('SIGTERM')
  const r = await Promise.race([done, sleep(5000).then(() => null)])
  if (!r) {
    proc.kill('SIGKILL')
    await done
  }
}

// Xvfb on a display it picks itself, and openbox so that full-screen and decorations apply.
// `screen` is the size of the display, which the full-screen window fills.
export async function startDisplay({ screen = '1920x1080' } = {}) {
  // Key repeat starts a minute after a press: on a busy machine the server can see a typed key's
  // release later than the default 660 ms and would repeat it.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${screen}x24`, '-nolisten', 'tcp', '-ardelay', '60000', '-arinterval', '60000'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  const display = await new Promise((resolve, reject) => {
    let text = ''
    xvfb.stdio[3].on('data', (d) => {
      text += d
      if (text.includes('\n')) resolve(':' + text.trim())
    })
    xvfb.once('exit', (c) => reject(new Error(`Xvfb ended (${c})`)))
  })
  // Under a heavily loaded machine openbox can miss its start; try it again, and never leave a
  // display behind when giving up (a stray Xvfb would hold the test until its time limit).
  let wm
  try {
    for (let attempt = 1; ; attempt++) {
      wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' })
      try {
        await waitFor('the window manager', async () => {
          const r = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { DISPLAY: display })
          return r.code === 0 && r.stdout.includes('window id')
        })
        break
      } catch (e) {
        await stop(wm)
        if (attempt === 3) throw e
      }
    }
  } catch (e) {
    await stop(xvfb)
    throw e
  }
  return {
    display,
    async stop() {
      await stop(wm)
      await stop(xvfb)
    },
  }
}

// The GTK open dialog of the program on `display`: whether one is shown, and a location typed
// into it. The home folder goes first, as the dialog may open on recent files, where a typed
// location leaves Open insensitive; each key waits a moment, as the chooser drops keys typed too
// fast. `confirm` is 'Return', or 'alt+o' where several files may be picked (GTK then takes a
// typed location only through its Open button, which the mnemonic presses wherever it is).
export async function openDialogShown(display) {
  return (await run('xdotool', ['search', '--onlyvisible', '--name', '^打开$'], { DISPLAY: display })).code === 0
}

// The first visible window whose title matches `title` (a regular expression), waiting for one.
function dialogWindow(display, title) {
  return waitFor(`the dialog ${title}`, async () => {
    const r = await run('xdotool', ['search', '--onlyvisible', '--name', title], { DISPLAY: display })
    return r.code === 0 && r.stdout.trim().split('\n')[0]
  })
}

// Answers the GTK dialog titled `title` with `keys` (xdotool key names) and waits until it is gone.
// A dialog still busy filling its folder on a loaded machine may drop the keys: they are pressed
// again, at most three times in all.
export async function answerDialog(display, title, keys) {
  const xdo = (...args) => run('xdotool', args, { DISPLAY: display })
  const shown = async () => (await xdo('search', '--onlyvisible', '--name', title)).code === 0
  for (let attempt = 1; ; attempt++) {
    await xdo('windowactivate', '--sync', await dialogWindow(display, title))
    for (const k of keys) await xdo('key', '--clearmodifiers', k)
    const gone = await waitFor(`the dialog ${title} closed`, async () => !(await shown()), { bound: 20000 }).catch(() => false)
    if (gone) return
    if (attempt === 3) throw new Error(`the dialog ${title} did not take ${keys.join(' ')}`)
  }
}

export async function typeIntoOpenDialog(display, path, confirm) {
  const xdo = (...args) => run('xdotool', args, { DISPLAY: display })
  await xdo('windowactivate', '--sync', await dialogWindow(display, '^打开$'))
  const key = (name) => ['key', '--clearmodifiers', name]
  for (const step of [key('alt+Home'), key('ctrl+l'), ['type', '--delay', '20', path], key(confirm)]) {
    await sleep(300)
    await xdo(...step)
  }
}

// The remote-control service of every program a test starts listens on loopback only and announces
// itself to the discard port, unless the test gives its own values.
export const LOOPBACK_REMOTE = { PVQ_REMOTE_BIND: '127.0.0.1', PVQ_REMOTE_ANNOUNCE: '127.0.0.1:9' }

export function run(cmd, args, env = {}, input) {
  return new Promise((resolve) => {
    const p = spawn(cmd, args, {
      env: { ...process.env, ...LOOPBACK_REMOTE, ...env },
      stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
    })
    let stdout = ''
    let stderr = ''
    p.stdout.on('data', (d) => (stdout += d))
    p.stderr.on('data', (d) => (stderr += d))
    p.on('close', (code) => resolve({ code, stdout, stderr }))
    if (input !== undefined) {
      p.stdin.on('error', () => {})
      p.stdin.end(input)
    }
  })
}

// A fresh data home (application data, config and cache) for one test file.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'pvq-e2e-'))
  for (const d of ['data', 'config', 'cache']) mkdirSync(join(root, d))
  return {
    root,
    env: {
      XDG_DATA_HOME: join(root, 'data'),
      XDG_CONFIG_HOME: join(root, 'config'),
      XDG_CACHE_HOME: join(root, 'cache'),
    },
    dataDir: join(root, 'data', 'com.vlmr.pvq'),
    remove() {
      // Web processes may still be writing caches for a moment after the program ends.
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 })
    },
  }
}

// The program's app.log (one JSON record a line) in `home`, or nothing before it exists.
export function appLogEntries(home) {
  const file = join(home.dataDir, 'app.log')
  if (!existsSync(file)) return []
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l))
}

// Calls a command headless against the same data directory (before the program starts).
export async function invokeHeadless(home, cmd, args = {}) {
  const r = await run(PVQ_INVOKE, [cmd, JSON.stringify(args)], home.env)
  if (r.code !== 0) throw new Error(`pvq-invoke ${cmd}: ${r.stderr}`)
  return JSON.parse(r.stdout)
}

class WebDriver {
  constructor(base) {
    this.base = base
  }
  // Every request is bounded, so a driver that stops answering fails the wait around it instead
  // of hanging until the network gives up.
  async req(method, path, body, { timeout = 120000 } = {}) {
    const send = () =>
      fetch(this.base + path, {
        method,
        signal: AbortSignal.timeout(timeout),
        headers: body ? { 'content-type': 'application/json' } : {},
        body: body ? JSON.stringify(body) : undefined,
      })
    let res
    try {
      res = await send()
    } catch (e) {
      // The driver may drop a kept-alive connection just as a request goes out on it (seen on
      // loaded machines while the page navigates): one fresh attempt, then the error stands.
      if (e?.cause?.code !== 'UND_ERR_SOCKET') throw e
      await sleep(250)
      res = await send()
    }
    const json = await res.json()
    if (!res.ok) {
      const v = json.value || {}
      throw new Error(`WebDriver ${method} ${path}: ${v.error} ${v.message}`)
    }
    return json.value
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver
    this.id = id
  }
  cmd(method, path, body) {
    return this.driver.req(method, `/session/${this.id}${path}`, body)
  }
  // Runs a function body in the current window; `arguments` are the given args.
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args })
  }
  // The script's promise, resolved in the page; a rejection comes back as {error}.
  async evalAsync(fnBody, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${fnBody} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (e) => done({ error: (e && e.message) || String(e), type: typeof e }));`
    return this.cmd('POST', '/execute/async', { script, args })
  }
  handles() {
    return this.cmd('GET', '/window/handles')
  }
  handle() {
    return this.cmd('GET', '/window')
  }
  switchTo(handle) {
    return this.cmd('POST', '/window', { handle })
  }
  async close() {
    try {
      await this.driver.req('DELETE', `/session/${this.id}`)
    } catch {
      /* the program may have ended */
    }
  }
}

// Starts the program under the display with automation allowed, attaches WebKitWebDriver and
// opens a session on the window `main`. `cwd` is the program's working folder.
export async function launch({ display, home, args = [], env = {}, cwd }) {
  const inspectorPort = await freePort()
  const driverPort = await freePort()
  let output = ''
  const app = spawn(absolute(PVQ), ['--automation', ...args], {
    env: {
      ...process.env,
      ...LOOPBACK_REMOTE,
      ...home.env,
      ...env,
      DISPLAY: display,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
      GST_REGISTRY: process.env.GST_REGISTRY || join(tmpdir(), 'pvq-e2e-gst-registry.bin'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    cwd,
  })
  app.stdout.on('data', (d) => (output += d))
  app.stderr.on('data', (d) => (output += d))
  const exited = exitOf(app)
  const entry = { app, home, output: () => output, session: null, endExpected: false }
  running.add(entry)
  const driverProc = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
    stdio: 'ignore',
  })
  const driver = new WebDriver(`http://127.0.0.1:${driverPort}`)
  let session
  const stopAll = async () => {
    running.delete(entry)
    await session?.close()
    await stop(driverProc)
    await stop(app)
    await processesGone(home)
  }
  try {
    await waitFor('WebKitWebDriver', async () => (await driver.req('GET', '/status', undefined, { timeout: 5000 })).ready !== undefined)
    const caps = { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': {} } } }
    const created = await waitFor('a WebDriver session on the program', () => driver.req('POST', '/session', caps, { timeout: 60000 }))
    session = new Session(driver, created.sessionId)
    entry.session = session
    // A page script may wait behind a busy start-up on a loaded runner: a bound, not a speed test.
    await session.cmd('POST', '/timeouts', { script: 120000 })
    await waitFor('the shim in the main window', () => session.execute('return document.readyState === "complete" && !!window.__PVQ__'))
  } catch (e) {
    // The caller never gets a handle to stop the program and the driver with.
    await stopAll()
    throw e
  }
  return {
    app,
    driverProc,
    session,
    // Whoever awaits the end expects it: waits no longer take it for a failure.
    get exited() {
      entry.endExpected = true
      return exited
    },
    // The end the test caused, within a bound; a program still running is a failure that tells
    // what its page shows.
    async ended(what, bound = 60000) {
      entry.endExpected = true
      const r = await Promise.race([exited, sleep(bound).then(() => null)])
      if (!r) throw new Error(`the program did not end after ${what}${await pageStates()}`)
      return r
    },
    output: () => output,
    stop: stopAll,
  }
}

// Ids of the processes that run with this data home: the program and the web processes it
// started, which outlive it for a moment (and longer under load) while they flush caches.
function processesOf(home) {
  const out = []
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue
    try {
      if (readFileSync(`/proc/${pid}/environ`, 'latin1').includes(`XDG_DATA_HOME=${home.env.XDG_DATA_HOME}\0`)) out.push(Number(pid))
    } catch {
      /* gone meanwhile, or not ours to read */
    }
  }
  return out
}

// Waits until the processes of a stopped program have ended, so the data home can be removed
// and the next start finds it free; the ones still there after the bound are killed.
async function processesGone(home, bound = 20000) {
  const end = Date.now() + bound
  let left = processesOf(home)
  while (left.length && Date.now() < end) {
    await sleep(100)
    left = processesOf(home)
  }
  for (const pid of left) {
    try {
      process.kill(pid, 'SIGKILL')
    } catch {
      /* already gone */
    }
  }
}

// The X11 state of a top-level window found by its title: full-screen flag and frame extents
// (left, right, top, bottom) as the window manager reports them.
export async function windowState(display, title) {
  const info = await run('xwininfo', ['-name', title], { DISPLAY: display })
  const id = /Window id: (0x[0-9a-f]+)/.exec(info.stdout)?.[1]
  if (!id) throw new Error(`no window titled ${title}`)
  const p = await run('xprop', ['-id', id, '_NET_WM_STATE', '_NET_FRAME_EXTENTS'], { DISPLAY: display })
  const extents = /_NET_FRAME_EXTENTS\(CARDINAL\) = ([\d, ]+)/.exec(p.stdout)
  return {
    fullscreen: /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_FULLSCREEN/.test(p.stdout),
    frame: extents ? extents[1].split(',').map((n) => Number(n.trim())) : null,
  }
}

// A mono 16-bit PCM WAV tone: small, seekable media that needs no encoder.
export function wavTone(seconds, rate = 8000) {
  const n = seconds * rate
  const b = Buffer.alloc(44 + n * 2)
  b.write('RIFF', 0)
  b.writeUInt32LE(36 + n * 2, 4)
  b.write('WAVEfmt ', 8)
  b.writeUInt32LE(16, 16)
  b.writeUInt16LE(1, 20)
  b.writeUInt16LE(1, 22)
  b.writeUInt32LE(rate, 24)
  b.writeUInt32LE(rate * 2, 28)
  b.writeUInt16LE(2, 32)
  b.writeUInt16LE(16, 34)
  b.write('data', 36)
  b.writeUInt32LE(n * 2, 40)
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(8000 * Math.sin(i * 0.05)), 44 + i * 2)
  return b
}

// A 1x1 PNG.
export const PNG_1X1 = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')

// Runs `body` (an async function body) in the window; resolves with its value or throws the
// page's rejection text.
export async function inPage(session, body, args = []) {
  const r = await session.evalAsync(body, args)
  if (r && 'error' in r) throw new PageError(r.error)
  return r.value
}

export class PageError extends Error {}

// The rejection of a page call that is expected to fail: its text and its JavaScript type.
export async function rejectionOf(session, body, args = []) {
  const r = await session.evalAsync(body, args)
  if (!r || !('error' in r)) throw new Error(`expected a rejection, got ${JSON.stringify(r && r.value)}`)
  return { text: r.error, type: r.type }
}

// One display, data home and running program for the tests of a suite: ctx.s is the session on
// the window `main`, ctx.home the data home, ctx.app the program.
// One program per suite on a display of its own; `prepare` (home) fills the data home first,
// `env` (home) gives further environment for the program.
export function useApp({ prepare, env } = {}) {
  const ctx = {}
  before(async () => {
    ctx.display = await startDisplay()
    ctx.home = makeHome()
    await prepare?.(ctx.home)
    ctx.app = await launch({ display: ctx.display.display, home: ctx.home, env: env?.(ctx.home) })
    ctx.s = ctx.app.session
  })
  after(async () => {
    const app = ctx.app?.app
    if (app && (app.exitCode !== null || app.signalCode !== null))
      console.error(`the program ended on its own (code ${app.exitCode}, signal ${app.signalCode}):\n${ctx.app.output().slice(-4000)}`)
    const driver = ctx.app?.driverProc
    if (driver && (driver.exitCode !== null || driver.signalCode !== null))
      console.error(`WebKitWebDriver ended on its own (code ${driver.exitCode}, signal ${driver.signalCode})`)
    await ctx.app?.stop()
    await ctx.display?.stop()
    ctx.home?.remove()
  })
  return ctx
}
