// Windows by label, events between windows, and the capability that grants shell operations.
import assert from 'node:assert/strict'
import { before, describe, test } from 'node:test'
import { inPage, rejectionOf, useApp, waitFor } from './lib/harness.mjs'

describe('windows and events', () => {
  const ctx = useApp()
  let home, app, s, mainHandle
  const handleOf = {}

  // Opens a window from main and makes the driver able to switch to it.
  async function open(label) {
    const before = new Set(await s.handles())
    await inPage(
      s,
      `await __PVQ__.window.create(arguments[0], { url: 'index.html#/e2e', title: arguments[0],
                                                                 width: 500, height: 400, center: true })`,
      [label],
    )
    const handle = await waitFor(`the window ${label}`, async () => (await s.handles()).find((h) => !before.has(h)))
    await s.switchTo(handle)
    await waitFor(`the shim in ${label}`, () => s.execute('return document.readyState === "complete" && !!window.__PVQ__'))
    assert.equal(await s.execute('return __PVQ__.window.label'), label)
    handleOf[label] = handle
    await s.switchTo(mainHandle)
  }

  const startListening = `window.__got = [];
    await __PVQ__.listen(arguments[0], (e) => window.__got.push(e));`
  const received = (count) => `while (window.__got.length < ${count}) await new Promise((r) => setTimeout(r, 20));
    return window.__got`

  before(async () => {
    home = ctx.home
    app = ctx.app
    s = ctx.s
    mainHandle = await s.handle()
    await open('image-editor-e2e')
    await open('preview')
  })

  test('windows are found by label; a label is taken once', async () => {
    const r = await inPage(s, `return [await __PVQ__.window.getByLabel('image-editor-e2e'), await __PVQ__.window.getByLabel('nope')]`)
    assert.deepEqual(r, [true, false])
    await inPage(s, `await __PVQ__.window.show('image-editor-e2e'); await __PVQ__.window.setFocus('main')`)
    const cases = [
      [`__PVQ__.window.show('nope')`, 'window not found: nope'],
      [`__PVQ__.window.create('preview', { url: 'index.html' })`, 'a window with label `preview` already exists'],
      [`__PVQ__.window.create('bad label', { url: 'index.html' })`, 'invalid window label `bad label`'],
    ]
    for (const [call, text] of cases) assert.equal((await rejectionOf(s, `return await ${call}`)).text, text, call)
    const foreign = await rejectionOf(s, `return await __PVQ__.window.create('x1', { url: 'https://example.com/' })`)
    assert.match(foreign.text, /^refusing to open `https:\/\/example.com\/`/)
  })

  test('an event emitted in one window reaches every listening window, emitTo only its target', async () => {
    const event = 'asset-library:image-updated'
    await s.switchTo(handleOf['image-editor-e2e'])
    await inPage(s, startListening, [event])
    await s.switchTo(mainHandle)
    await inPage(s, startListening, [event])
    await inPage(s, `await __PVQ__.emit(arguments[0], { assetId: 7, path: '图.png' })`, [event])
    const inMain = await inPage(s, received(1))
    await s.switchTo(handleOf['image-editor-e2e'])
    const inEditor = await inPage(s, received(1))
    const expected = { event, payload: { assetId: 7, path: '图.png' }, windowLabel: 'main' }
    assert.deepEqual(inMain, [expected])
    assert.deepEqual(inEditor, [expected])

    // From the editor to main only; then main's next event proves the editor got nothing more.
    await inPage(s, `await __PVQ__.emitTo('main', arguments[0], 'to main')`, [event])
    await s.switchTo(mainHandle)
    const mainNow = await inPage(s, received(2))
    assert.deepEqual(mainNow[1], { event, payload: 'to main', windowLabel: 'image-editor-e2e' })
    await inPage(s, `await __PVQ__.emitTo('image-editor-e2e', arguments[0], 'third')`, [event])
    await s.switchTo(handleOf['image-editor-e2e'])
    const editorNow = await inPage(s, received(2))
    assert.deepEqual(
      editorNow.map((e) => e.payload),
      [{ assetId: 7, path: '图.png' }, 'third'],
    )
    await s.switchTo(mainHandle)
  })

  test('events arrive in the order they were emitted', async () => {
    const got = await inPage(
      s,
      `window.__got = [];
       await __PVQ__.listen('e2e:order', (e) => window.__got.push(e.payload));
       await Promise.all(Array.from({ length: 50 }, (_, i) => __PVQ__.emit('e2e:order', i)));
       while (window.__got.length < 50) await new Promise((r) => setTimeout(r, 20));
       return window.__got`,
    )
    assert.deepEqual(
      got,
      Array.from({ length: 50 }, (_, i) => i),
    )
  })

  test('a payload nested deeper than 128 levels is refused; 128 levels arrive', async () => {
    const r = await inPage(
      s,
      `const nest = (n) => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v };
       const depth = (v) => { let d = 0; while (Array.isArray(v)) { v = v[0]; d++ } return d };
       window.__got = [];
       await __PVQ__.listen('e2e:deep', (e) => window.__got.push(depth(e.payload)));
       const refused = [];
       for (const n of [129, 5000]) refused.push(await __PVQ__.emit('e2e:deep', nest(n)).then(() => 'ok', (e) => String(e)));
       await __PVQ__.emit('e2e:deep', nest(128));
       while (window.__got.length < 1) await new Promise((r) => setTimeout(r, 20));
       return { refused, got: window.__got }`,
    )
    for (const text of r.refused) assert.match(text, /^invalid args for plugin:event\|emit: nested deeper than 128 levels/)
    assert.deepEqual(r.got, [128])
  })

  test('a window outside the capability may invoke commands but not use shell operations', async () => {
    await s.switchTo(handleOf.preview)
    assert.equal(await inPage(s, `return await __PVQ__.invoke('get_app_version')`), '5.9.2')
    const calls = [
      `__PVQ__.listen('x', () => {})`,
      `__PVQ__.emit('asset-library:image-updated', {})`,
      `__PVQ__.path.appDataDir()`,
      `__PVQ__.window.getByLabel('main')`,
      `__PVQ__.fs.readFile(arguments[0])`,
      `__PVQ__.fs.writeFile(arguments[0], 'x')`,
    ]
    for (const call of calls) {
      const r = await rejectionOf(s, `return await ${call}`, [`${home.dataDir}/sitepack/x.txt`])
      assert.match(r.text, /not allowed: window `preview` matches no window of capability `default`/, call)
    }
    await s.switchTo(mainHandle)
  })

  test('a window closing with calls in flight drops their replies; the program carries on', async () => {
    await open('closing-e2e')
    await s.switchTo(handleOf['closing-e2e'])
    // The window may be gone before the driver reads the script's result; that is no failure.
    await s
      .execute(
        `for (let i = 0; i < 30; i++) __PVQ__.invoke('get_setting', { key: 'k' + i }).catch(() => {});
                setTimeout(() => window.close(), 0); return true`,
      )
      .catch(() => {})
    await s.switchTo(mainHandle)
    await waitFor('the window to close', async () => !(await inPage(s, `return await __PVQ__.window.getByLabel('closing-e2e')`)))
    // A driver closing a window goes the same way.
    await s.switchTo(handleOf.preview)
    await s.cmd('DELETE', '/window')
    await s.switchTo(mainHandle)
    await waitFor('the preview window to close', async () => !(await inPage(s, `return await __PVQ__.window.getByLabel('preview')`)))
    assert.equal(await inPage(s, `return await __PVQ__.invoke('get_app_version')`), '5.9.2')
    assert.equal(app.app.exitCode, null)
  })
})
