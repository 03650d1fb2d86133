// Start-up full-screen and decorations, the window commands, persistent page storage and exit.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { spawn } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import {
  LOOPBACK_REMOTE,
  PVQ,
  PVQ_INVOKE,
  answerDialog,
  inPage,
  invokeHeadless,
  launch,
  makeHome,
  run,
  startDisplay,
  waitFor,
  windowState,
} from './lib/harness.mjs'

const TITLE = 'Halvane APP0-indev'

describe('lifecycle', () => {
  let display
  const homes = []
  const apps = []
  const newHome = () => {
    const h = makeHome()
    homes.push(h)
    return h
  }
  const start = async (home) => {
    const a = await launch({ display: display.display, home })
    apps.push(a)
    return a
  }
  // The program of the tests that follow one another on one data home with the default
  // settings: full-screen, a second program refused, then its exit and a restart.
  let main
  let mainHome
  before(async () => {
    display = await startDisplay()
  })
  after(async () => {
    for (const a of apps) await a.stop()
    await display?.stop()
    for (const h of homes) h.remove()
  })

  test('startup_fullscreen "false" gives a decorated window', async () => {
    const home = newHome()
    await invokeHeadless(home, 'set_setting', { key: 'startup_fullscreen', value: 'false' })
    const app = await start(home)
    const st = await waitFor('the window mapped with its frame', async () => {
      const w = await windowState(display.display, TITLE)
      return w.frame ? w : null
    })
    assert.equal(st.fullscreen, false)
    assert.ok(st.frame[2] > 0, `title bar expected, frame ${st.frame}`)
    assert.equal(await inPage(app.session, `return await __PVQ__.invoke('is_fullscreen')`), false)
    await app.stop()
  })

  // Runs while no other program has a window on the display: windows are found by their title.
  test('full-screen without decorations by default; set_fullscreen and is_fullscreen agree', async () => {
    mainHome = newHome()
    main = await start(mainHome)
    const s = main.session
    const x = () => windowState(display.display, TITLE)
    await waitFor('full-screen at start', async () => (await x()).fullscreen)
    assert.deepEqual((await x()).frame, [0, 0, 0, 0])
    assert.equal(await inPage(s, `return await __PVQ__.invoke('is_fullscreen')`), true)

    for (const on of [false, true, false]) {
      const answer = await inPage(
        s,
        `await __PVQ__.invoke('set_fullscreen', { fullscreen: arguments[0] });
         return await __PVQ__.invoke('is_fullscreen')`,
        [on],
      )
      assert.equal(answer, on)
      // The window manager applies the change: state and frame follow.
      const state = await waitFor(`full-screen ${on} on screen`, async () => {
        const st = await x()
        return st.fullscreen === on && st.frame && st.frame.some((n) => n > 0) === !on ? st : null
      })
      assert.equal(state.fullscreen, on)
      // The page's viewport follows once the web process has taken the new size, which on a busy
      // machine comes a while after the window manager's change.
      await waitFor(`the page's viewport at full-screen ${on}`, async () => {
        const [inner, width] = await inPage(s, `return [innerWidth, screen.width]`)
        return on ? inner === width : inner < width
      })
    }
  })

  test('a second program on the same data folder says so in a dialog and ends; the first keeps working', async () => {
    const home = mainHome
    const first = main
    await inPage(first.session, `await __PVQ__.invoke('set_setting', { key: 'theme', value: 'first' }); return true`)
    const log = join(home.dataDir, 'logs', 'backend.log')
    const logBefore = readFileSync(log, 'utf8')
    const second = spawn(resolve(PVQ), ['--automation'], {
      env: { ...process.env, ...LOOPBACK_REMOTE, ...home.env, DISPLAY: display.display },
      stdio: ['ignore', 'ignore', 'pipe'],
    })
    let stderr = ''
    second.stderr.on('data', (d) => (stderr += d))
    const ended = new Promise((done) => second.once('exit', (code) => done(code)))
    // A dialog still busy showing itself may drop the key: the helper presses it again.
    await answerDialog(display.display, '^数据目录正在使用$', ['Return'])
    assert.equal(await ended, 1)
    assert.match(stderr, /另一个程序正在使用数据目录，本次启动已取消: /)
    // It ended before its set-up: no start record of its own.
    const starts = (text) => text.split('应用数据目录: ').length - 1
    assert.equal(starts(readFileSync(log, 'utf8')), starts(logBefore))
    // pvq-invoke on the same folder says so on standard error, after a bounded wait.
    const busy = await run(PVQ_INVOKE, ['--lock-wait', '0', 'get_app_version'], home.env)
    assert.equal(busy.code, 75)
    assert.match(busy.stderr, /^pvq-invoke: 另一个程序正在使用数据目录/)
    assert.equal(await inPage(first.session, `return await __PVQ__.invoke('get_setting', { key: 'theme' })`), 'first')
    assert.ok(existsSync(join(home.dataDir, 'pvq.db')))
  })

  test('local storage survives a restart; exit_application ends the process with status 0', async () => {
    const home = mainHome
    const first = main
    await inPage(first.session, `localStorage.setItem('pvq-e2e', '保留 kept'); return true`)
    // The process ends before the call can answer, so the call itself is not awaited.
    first.session.evalAsync(`return await __PVQ__.invoke('exit_application')`).catch(() => {})
    assert.deepEqual(await first.ended('exit_application'), { code: 0, signal: null })
    assert.match(first.output(), /\[exit_application\] 收到退出请求/)

    const second = await start(home)
    assert.equal(await inPage(second.session, `return localStorage.getItem('pvq-e2e')`), '保留 kept')
    await second.stop()
  })
})
