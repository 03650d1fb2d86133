// Local files for the page: the local-file protocol (images, fetch with Range, audio and video
// through the loopback media port) and file access with its scope.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { before, describe, test } from 'node:test'
import { inPage, PNG_1X1, rejectionOf, useApp, waitFor, wavTone } from './lib/harness.mjs'

describe('local files', () => {
  // Temporary files of page writes that a killed run left, one fresh (maybe another instance's).
  const stale = ['.model.glb.pvq-Ab12Cd', 'ex 0/.note.txt.pvq-zz99ZZ']
  const ctx = useApp({
    prepare: (home) => {
      const site = join(home.dataDir, 'sitepack')
      mkdirSync(join(site, 'ex 0'), { recursive: true })
      const old = new Date(Date.now() - 2 * 3600 * 1000)
      for (const name of [...stale, 'ex 0/keep.glb', 'ex 0/.keep.glb.tmp']) {
        writeFileSync(join(site, name), 'x')
        utimesSync(join(site, name), old, old)
      }
      writeFileSync(join(site, '.fresh.glb.pvq-Qw12Er'), 'x')
    },
  })
  let home, s, site, outside
  before(() => {
    home = ctx.home
    s = ctx.s
    site = join(home.dataDir, 'sitepack')
    outside = join(home.root, 'outside')
    mkdirSync(join(site, 'ex 1'), { recursive: true })
    mkdirSync(outside, { recursive: true })
    writeFileSync(join(site, 'ex 1', '图 1.png'), PNG_1X1)
    writeFileSync(join(site, 'ex 1', 'tone.wav'), wavTone(10))
    writeFileSync(join(site, 'ex 1', 'digits.txt'), '0123456789')
    writeFileSync(join(outside, 'secret.png'), PNG_1X1)
    mkdirSync(join(home.dataDir, '.pending_import'), { recursive: true })
  })

  test('temporary files that killed page writes left are swept at start, nothing else', async () => {
    await waitFor('the sweep', () => stale.every((name) => !existsSync(join(site, name))))
    for (const name of ['ex 0/keep.glb', 'ex 0/.keep.glb.tmp', '.fresh.glb.pvq-Qw12Er']) assert.ok(existsSync(join(site, name)), name)
  })

  const loadImage = `const img = new Image();
    const ok = await new Promise((resolve) => { img.onload = () => resolve(true); img.onerror = () => resolve(false);
                                              img.src = __PVQ__.convertFileSrc(arguments[0]) });
    return ok`

  test('a sitepack image loads through the local-file protocol, one outside the scope does not', async () => {
    assert.equal(await inPage(s, loadImage, [join(site, 'ex 1', '图 1.png')]), true)
    assert.equal(await inPage(s, loadImage, [join(outside, 'secret.png')]), false)
    assert.equal(await inPage(s, loadImage, [join(site, '..', '..', '..', 'outside', 'secret.png')]), false)
  })

  test('fetch of a sitepack file answers Range with 206, out of scope with 403', async () => {
    const r = await inPage(
      s,
      `const url = __PVQ__.convertFileSrc(arguments[0]);
       const part = await fetch(url, { headers: { Range: 'bytes=3-6' } });
       const whole = await fetch(url);
       const refused = await fetch(__PVQ__.convertFileSrc(arguments[1]));
       return { status: part.status, range: part.headers.get('content-range'), body: await part.text(),
                whole: whole.status, wholeBody: await whole.text(), refused: refused.status }`,
      [join(site, 'ex 1', 'digits.txt'), join(outside, 'secret.png')],
    )
    assert.deepEqual(r, {
      status: 206,
      range: 'bytes 3-6/10',
      body: '3456',
      whole: 200,
      wholeBody: '0123456789',
      refused: 403,
    })
  })

  test('sitepack audio loads and seeks; the media codecs for mp4 and webm are present', async () => {
    const r = await inPage(
      s,
      `const au = document.createElement('audio');
       au.preload = 'auto';
       au.src = __PVQ__.convertFileSrc(arguments[0]);
       document.body.appendChild(au);
       await new Promise((res, rej) => { au.onloadedmetadata = res; au.onerror = () => rej('load failed') });
       au.currentTime = 7.5;
       await new Promise((res, rej) => { au.onseeked = res; au.onerror = () => rej('seek failed') });
       const v = document.createElement('video');
       return { duration: au.duration, time: au.currentTime, seekableEnd: au.seekable.end(0),
                mp4: v.canPlayType('video/mp4; codecs="avc1.42E01E, mp4a.40.2"'),
                webm: v.canPlayType('video/webm; codecs="vp8, vorbis"') }`,
      [join(site, 'ex 1', 'tone.wav')],
    )
    assert.equal(r.duration, 10)
    assert.equal(r.seekableEnd, 10)
    assert.equal(r.time, 7.5)
    assert.equal(r.mp4, 'probably')
    assert.equal(r.webm, 'probably')
  })

  test('files under the application data directory are read and written as bytes', async () => {
    const target = join(site, '.assets', 'out.bin')
    mkdirSync(join(site, '.assets'), { recursive: true })
    const back = await inPage(
      s,
      `const bytes = new Uint8Array(300000).map((_, i) => (i * 7) & 255);
       await __PVQ__.fs.writeFile(arguments[0], bytes);
       const read = await __PVQ__.fs.readFile(arguments[0]);
       await __PVQ__.fs.writeFile(arguments[1], '文本 text');
       const h = await __PVQ__.fs.open(arguments[2]);
       await __PVQ__.fs.write(h, new TextEncoder().encode('part1-'));
       await __PVQ__.fs.write(h, new TextEncoder().encode('part2'));
       await __PVQ__.fs.close(h);
       return { same: read.length === bytes.length && read.every((b, i) => b === bytes[i]),
                isBytes: read instanceof Uint8Array }`,
      [target, join(site, 'note.txt'), join(site, 'stream.txt')],
    )
    assert.deepEqual(back, { same: true, isBytes: true })
    assert.equal(readFileSync(join(site, 'note.txt'), 'utf8'), '文本 text')
    assert.equal(readFileSync(join(site, 'stream.txt'), 'utf8'), 'part1-part2')
  })

  test('the database, the staged import and other folders stay out of reach', async () => {
    const dbBefore = readFileSync(join(home.dataDir, 'pvq.db'))
    const cases = [
      [`__PVQ__.fs.writeFile(arguments[0], 'x')`, join(home.dataDir, 'pvq.db')],
      [`__PVQ__.fs.writeFile(arguments[0], 'x')`, join(home.dataDir, 'pvq.db-journal')],
      [`__PVQ__.fs.open(arguments[0])`, join(home.dataDir, 'pvq.db')],
      [`__PVQ__.fs.writeFile(arguments[0], 'x')`, join(home.dataDir, '.pending_import', 'pending_import.json')],
      [`__PVQ__.fs.readFile(arguments[0])`, join(outside, 'secret.png')],
      [`__PVQ__.fs.writeFile(arguments[0], 'x')`, join(outside, 'new.txt')],
      [`__PVQ__.fs.readFile(arguments[0])`, join(site, '..', '..', '..', 'outside', 'secret.png')],
    ]
    for (const [call, path] of cases) {
      const r = await rejectionOf(s, `return await ${call}`, [path])
      assert.match(r.text, /^forbidden path: /, `${call} ${path}`)
    }
    assert.deepEqual(readFileSync(join(home.dataDir, 'pvq.db')), dbBefore)
    const missing = await rejectionOf(s, `return await __PVQ__.fs.readFile(arguments[0])`, [join(site, 'none.bin')])
    assert.match(missing.text, /No such file or directory/)
  })

  test('the application data directory is known to the page', async () => {
    assert.equal(await inPage(s, `return await __PVQ__.path.appDataDir()`), home.dataDir)
  })

  test('an environment map is imported only from a file the page may read', async () => {
    const refused = await rejectionOf(s, `return await __PVQ__.invoke('upload_environment_map_from_path', { sourcePath: arguments[0] })`, [
      join(outside, 'secret.png'),
    ])
    assert.equal(
      refused.text,
      `复制环境光文件失败: forbidden path: ${join(outside, 'secret.png')}, it is outside the file access scope of this window`,
    )
    const map = await inPage(s, `return await __PVQ__.invoke('upload_environment_map_from_path', { sourcePath: arguments[0] })`, [
      join(site, 'ex 1', '图 1.png'),
    ])
    assert.equal(map.original_name, '图 1.png')
  })

  // Last: it reloads the page.
  test('open file streams are capped per window and dropped when the page reloads', async () => {
    const dir = join(site, 'streams')
    mkdirSync(dir, { recursive: true })
    const r = await inPage(
      s,
      `const handles = [];
       for (let i = 0; i < 64; i++) handles.push(await __PVQ__.fs.open(arguments[0] + '/f' + i));
       const refused = await __PVQ__.fs.open(arguments[0] + '/one-more').then(() => 'opened', (e) => String(e));
       await __PVQ__.fs.write(handles[0], new TextEncoder().encode('kept'));
       await __PVQ__.fs.close(handles[0]);
       const again = await __PVQ__.fs.open(arguments[0] + '/again').then(() => 'opened', (e) => String(e));
       return { refused, again }`,
      [dir],
    )
    assert.deepEqual(r, {
      refused: 'too many files open for writing in this window (64 at most): close one before opening another',
      again: 'opened',
    })
    assert.equal(readdirSync(dir).length, 65) // f0 and 64 temporary files
    await s.execute(`window.__before_reload = true; setTimeout(() => location.reload(), 0); return true`)
    await waitFor('the reloaded page', () => s.execute('return document.readyState === "complete" && !!window.__PVQ__ && !window.__before_reload'))
    await waitFor('the temporary files to go', () => readdirSync(dir).length === 1)
    assert.deepEqual(readdirSync(dir), ['f0'])
    assert.equal(readFileSync(join(dir, 'f0'), 'utf8'), 'kept')
  })
})
