// Native open and save dialogs, answered the way a user would (keys through xdotool), and
// the scope a pick opens for the rest of the run.
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { before, describe, test } from 'node:test'
import { answerDialog, inPage, PNG_1X1, rejectionOf, useApp } from './lib/harness.mjs'

describe('dialogs', () => {
  // The user's home folder, apart from the program's working folder.
  const userHome = (home) => join(home.root, 'user')
  const ctx = useApp({
    prepare: (home) => mkdirSync(userHome(home)),
    env: (home) => ({ HOME: userHome(home) }),
  })
  let s, outside
  before(() => {
    s = ctx.s
    outside = join(ctx.home.root, 'outside')
    mkdirSync(join(outside, 'folder', 'deep'), { recursive: true })
    writeFileSync(join(outside, 'picked.png'), PNG_1X1)
    writeFileSync(join(outside, 'other.png'), PNG_1X1)
    writeFileSync(join(outside, 'folder', 'deep', 'in-folder.png'), PNG_1X1)
  })

  const answer = (title, keys) => answerDialog(ctx.display.display, title, keys)

  // Starts a dialog in the page without waiting for it; `result()` awaits its answer.
  async function openDialog(call) {
    await s.execute(`window.__dialog = ${call}.then((v) => ({ v }), (e) => ({ e: String(e) })); return true`)
    return () => inPage(s, `return await window.__dialog`)
  }

  const loads = `const img = new Image();
    return await new Promise((resolve) => { img.onload = () => resolve(true); img.onerror = () => resolve(false);
                                            img.src = __PVQ__.convertFileSrc(arguments[0]) })`

  test('a file picked in the open dialog becomes readable; its neighbour does not', async () => {
    const picked = join(outside, 'picked.png')
    assert.equal(await inPage(s, loads, [picked]), false)
    const result = await openDialog(
      `__PVQ__.dialog.open({ title: 'e2e open', defaultPath: ${JSON.stringify(picked)},
                             filters: [{ name: 'Images', extensions: ['png', 'JPG'] }] })`,
    )
    await answer('e2e open', ['Return'])
    assert.deepEqual(await result(), { v: picked })
    assert.equal(await inPage(s, loads, [picked]), true)
    assert.equal(await inPage(s, loads, [join(outside, 'other.png')]), false)
    const bytes = await inPage(s, `return Array.from(await __PVQ__.fs.readFile(arguments[0]))`, [picked])
    assert.deepEqual(bytes, Array.from(PNG_1X1))
    const other = await rejectionOf(s, `return await __PVQ__.fs.readFile(arguments[0])`, [join(outside, 'other.png')])
    assert.match(other.text, /^forbidden path: /)
  })

  test('a folder picked in the open dialog opens everything below it', async () => {
    const folder = join(outside, 'folder')
    const result = await openDialog(
      `__PVQ__.dialog.open({ title: 'e2e folder', directory: true, multiple: true, defaultPath: ${JSON.stringify(folder)} })`,
    )
    await answer('e2e folder', ['Return'])
    assert.deepEqual(await result(), { v: [folder] })
    assert.equal(await inPage(s, loads, [join(folder, 'deep', 'in-folder.png')]), true)
  })

  test('a path chosen in the save dialog may be written; a cancelled dialog answers null', async () => {
    const target = join(outside, 'export.glb')
    const result = await openDialog(`__PVQ__.dialog.save({ title: 'e2e save', defaultPath: ${JSON.stringify(target)} })`)
    await answer('e2e save', ['Return'])
    assert.deepEqual(await result(), { v: target })
    await inPage(s, `await __PVQ__.fs.writeFile(arguments[0], new Uint8Array([103, 108, 84, 70]))`, [target])
    assert.equal(readFileSync(target, 'latin1'), 'glTF')
    const refused = await rejectionOf(s, `return await __PVQ__.fs.writeFile(arguments[0], 'x')`, [join(outside, 'elsewhere.glb')])
    assert.match(refused.text, /^forbidden path: /)

    // A bare file name is saved in the home folder, not wherever the program was started.
    const bare = await openDialog(`__PVQ__.dialog.save({ title: 'e2e save home', defaultPath: 'in-home.glb' })`)
    await answer('e2e save home', ['Return'])
    assert.deepEqual(await bare(), { v: join(userHome(ctx.home), 'in-home.glb') })

    const cancelled = await openDialog(`__PVQ__.dialog.open({ title: 'e2e cancel' })`)
    await answer('e2e cancel', ['Escape'])
    assert.deepEqual(await cancelled(), { v: null })
  })
})
