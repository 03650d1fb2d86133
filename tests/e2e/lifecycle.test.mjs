// Start-up full-screen and decorations, the window commands, persistent page storage and exit.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { inPage, invokeHeadless, launch, makeHome, startDisplay, waitFor, windowState } from './lib/harness.mjs'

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
  before(async () => {
    display = await startDisplay()
  })
  after(async () => {
    for (const a of apps) await a.stop()
    await display?.stop()
    for (const h of homes) h.remove()
  })

  test('full-screen without decorations by default; set_fullscreen and is_fullscreen agree', async () => {
    const app = await start(newHome())
    const s = app.session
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
      const screen = await inPage(s, `return [innerWidth, screen.width]`)
      if (on) assert.equal(screen[0], screen[1])
      else assert.ok(screen[0] < screen[1])
    }
    await app.stop()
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

  test('local storage survives a restart; exit_application ends the process with status 0', async () => {
    const home = newHome()
    const first = await start(home)
    await inPage(first.session, `localStorage.setItem('pvq-e2e', '保留 kept'); return true`)
    // The process ends before the call can answer, so the call itself is not awaited.
    first.session.evalAsync(`return await __PVQ__.invoke('exit_application')`).catch(() => {})
    const ended = await first.exited
    assert.deepEqual(ended, { code: 0, signal: null })
    assert.match(first.output(), /\[exit_application\] 收到退出请求/)

    const second = await start(home)
    assert.equal(await inPage(second.session, `return localStorage.getItem('pvq-e2e')`), '保留 kept')
    await second.stop()
  })
})
