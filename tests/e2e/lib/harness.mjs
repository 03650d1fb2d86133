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

// Waits for a condition: a bound on how long to wait, never an assertion on speed.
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
      if (/invalid session id/.test(e?.message)) throw new Error(`gave up waiting for ${what}: ${e.message}`)
    }
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}${last ? ': ' + (last.message || last) : ''}`)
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
const OPEN_DIALOG = ['search', '--onlyvisible', '--name', '^打开$']

export async function openDialogShown(display) {
  return (await run('xdotool', OPEN_DIALOG, { DISPLAY: display })).code === 0
}

export async function typeIntoOpenDialog(display, path, confirm) {
  const xdo = (...args) => run('xdotool', args, { DISPLAY: display })
  const dialog = await waitFor('the open dialog', async () => {
    const r = await xdo(...OPEN_DIALOG)
    return r.code === 0 && r.stdout.trim().split('\n')[0]
  })
  await xdo('windowactivate', '--sync', dialog)
  const key = (name) => ['key', '--clearmodifiers', name]
  for (const step of [key('alt+Home'), key('ctrl+l'), ['type', '--delay', '20', path], key(confirm)]) {
    await sleep(300)
    await xdo(...step)
  }
}

export function run(cmd, args, env = {}, input) {
  return new Promise((resolve) => {
    const p = spawn(cmd, args, {
      env: { ...process.env, ...env },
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
  const driverProc = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
    stdio: 'ignore',
  })
  const driver = new WebDriver(`http://127.0.0.1:${driverPort}`)
  let session
  const stopAll = async () => {
    await session?.close()
    await stop(driverProc)
    await stop(app)
    await processesGone(home)
  }
  try {
    await waitFor('WebKitWebDriver', async () => (await driver.req('GET', '/status', undefined, { timeout: 5000 })).ready !== undefined)
    const caps = { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': {} } } }
    const created = await waitFor('a WebDriver session on the program', async () => {
      if (app.exitCode !== null) throw new Error(`the program ended early:\n${output}`)
      return driver.req('POST', '/session', caps, { timeout: 60000 })
    })
    session = new Session(driver, created.sessionId)
    // A page script may wait behind a busy start-up on a loaded runner: a bound, not a speed test.
    await session.cmd('POST', '/timeouts', { script: 120000 })
    await waitFor('the shim in the main window', () =>
      session.execute('return document.readyState === "complete" && !!window.__PVQ__'),
    )
  } catch (e) {
    // The caller never gets a handle to stop the program and the driver with.
    await stopAll()
    throw e
  }
  return { app, driverProc, session, exited, output: () => output, stop: stopAll }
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
export const PNG_1X1 = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64',
)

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
