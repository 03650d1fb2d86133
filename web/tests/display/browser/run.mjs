// Browser tests of the display page's parts a real engine must run: the tagline renderer's
// sanitising and isolation, and the video slots with real clips made by ffmpeg.
// Run from web/: node tests/display/browser/run.mjs
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve, testKit } from '../../browser/harness.mjs'
import { makeClip } from '../../../../tests/e2e/lib/exhibits.mjs'
import { waitFor } from '../../../../tests/e2e/lib/harness.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const { test, assert, near, eq, finish } = testKit()
const BOUND = { timeout: 60000 }

// Clips answered with byte ranges (seeking needs them), a log of every request, and gates that
// hold a clip's answers until the test opens them; the page itself comes from the browser harness.
function clipRoutes(clips) {
  const requests = []
  const gates = new Map()
  const send = (req, res, body, type) => {
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '')
    const head = { 'content-type': type, 'accept-ranges': 'bytes', 'cache-control': 'no-store' }
    if (!range) return res.writeHead(200, { ...head, 'content-length': body.length }).end(body)
    const start = range[1] ? Number(range[1]) : Math.max(0, body.length - Number(range[2]))
    const end = range[1] && range[2] ? Math.min(Number(range[2]), body.length - 1) : body.length - 1
    if (start >= body.length) return res.writeHead(416, { 'content-range': `bytes */${body.length}` }).end()
    res.writeHead(206, { ...head, 'content-range': `bytes ${start}-${end}/${body.length}`, 'content-length': end - start + 1 })
    res.end(body.subarray(start, end + 1))
  }
  const route = (req, res, url) => {
    requests.push(url)
    const clip = clips[url]
    if (!clip) return false
    const answer = () => send(req, res, readFileSync(clip), 'video/mp4')
    const gate = gates.get(url)
    if (gate) gate.push(answer)
    else answer()
    return true
  }
  const hold = (url) => gates.set(url, [])
  const open = (url) => {
    for (const answer of gates.get(url) ?? []) answer()
    gates.delete(url)
  }
  return { route, requests, hold, open }
}

const clipDir = mkdtempSync(join(tmpdir(), 'pvq-display-clips-'))
const clips = {
  '/clips/seq.mp4': join(clipDir, 'seq.mp4'),
  '/clips/standby.mp4': join(clipDir, 'standby.mp4'),
  '/clips/main.mp4': join(clipDir, 'main.mp4'),
}
await Promise.all([makeClip(clips['/clips/seq.mp4'], 10), makeClip(clips['/clips/standby.mp4'], 3), makeClip(clips['/clips/main.mp4'], 2)])
const { route, requests, hold, open } = clipRoutes(clips)
const { server, origin } = await serve(await buildPage(here), {}, route)
const { context, close } = await launch()
const page = await context.newPage()
const logs = []
page.on('console', (m) => logs.push(m.text()))
page.on('pageerror', (e) => logs.push(`page error: ${e.message}`))
await page.goto(`${origin}/`)
await page.waitForFunction(() => window.displayReady, null, BOUND)

const slots = () => page.evaluate(() => displayTest.slots())
const until = (what, fn, arg) =>
  page.waitForFunction(fn, arg, BOUND).catch(async (e) => {
    throw new Error(`waiting for ${what}: ${e.message}\n${JSON.stringify(await slots())}`)
  })
const twoFrames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))

try {
  await test('tagline: scripts, handlers, script links, frames, plugins and forms never reach the page', async () => {
    const hostile = [
      '<h2>标语</h2>',
      '<script>window.hits = (window.hits || []).concat("script")</script>',
      '<img id="broken" src="/missing.png" onerror="window.hits = (window.hits || []).concat(\'onerror\')">',
      '<a id="link" href="javascript:window.hits = (window.hits || []).concat(\'link\')">link</a>',
      '<div id="hover" onclick="window.hits = (window.hits || []).concat(\'onclick\')" onmouseover="window.hits = [\'over\']">hover</div>',
      '<iframe src="/frame.html" srcdoc="<script>parent.hits = [\'frame\']</script>"></iframe>',
      '<object data="/object.bin"></object><embed src="/embed.bin">',
      '<form action="/form"><input name="q"><button id="send">send</button></form>',
      '<svg><script>window.hits = ["svg"]</script><a href="javascript:window.hits = [\'svg-link\']"><text>s</text></a></svg>',
    ].join('')
    await page.evaluate((html) => displayTest.setTagline(html, ''), hostile)
    // The same handler written into the page itself does run: the check below can see one.
    await page.evaluate(() => {
      const probe = document.createElement('div')
      probe.innerHTML = '<img src="/missing-probe.png" onerror="window.probeRan = true">'
      document.body.append(probe)
    })
    await until('the probe handler', () => window.probeRan === true)
    const f = await page.evaluate(() => displayTest.fragment())
    eq(f.mode, 'open', 'shadow root mode')
    for (const tag of ['script', 'iframe', 'object', 'embed', 'form']) assert(!f.tags.includes(tag), `${tag} kept: ${f.tags}`)
    eq([f.handlers, f.scriptUrls], [[], []], 'handlers and script URLs')
    await until(
      'the broken image to settle',
      () => document.querySelector('#tagline .html-css-renderer').shadowRoot.querySelector('#broken')?.complete,
    )
    await page.locator('#tagline #link').click()
    await page.locator('#tagline #hover').hover()
    await page.locator('#tagline #hover').click()
    await twoFrames()
    eq(await page.evaluate(() => window.hits ?? null), null, 'nothing of the fragment ran')
    const loaded = requests.filter((r) => ['/frame.html', '/object.bin', '/embed.bin', '/form'].includes(r))
    eq(loaded, [], 'nothing embedded was fetched')
  })

  await test('tagline: its CSS stays inside the fragment and the page styles stay out', async () => {
    const html = '<h2 class="big" style="letter-spacing: 2px">标语</h2><p>说明</p>'
    await page.evaluate((html) => displayTest.setTagline(html, 'h2 { color: rgb(255, 0, 0) } .big { text-transform: uppercase }'), html)
    const c = await page.evaluate(() => displayTest.colours())
    eq([c.outside, c.inside], ['rgb(0, 0, 255)', 'rgb(255, 0, 0)'], 'heading colours')
    eq([c.insideClass, c.insideStyle], ['big', 'letter-spacing: 2px'], 'class and style kept')
    eq([c.paragraphSize, c.hostDisplay], ['16px', 'block'], 'page rule for p stays outside, host is a block')
    // A new text replaces the old one.
    const inner = await page.evaluate(() => displayTest.setTagline('<p>新</p>', ''))
    assert(!inner.includes('标语') && inner.includes('<p>新</p>'), `re-rendered ${inner}`)
  })

  await test('sequence clip: a 360 px drag scrubs half a turn and playback resumes on that frame', async () => {
    await page.evaluate((url) => displayTest.startVideo('sequence', url), `${origin}/clips/seq.mp4`)
    await until('the clip playing', () => {
      const s = displayTest.slots()
      const el = s.elements[s.active]
      return s.state === 'sequence_autoplay' && el.readyState >= 2 && !el.paused && s.frameCount === 300
    })
    // Where playback resumes: the position the element has when it is told to play again.
    await page.evaluate(() => {
      const el = document.querySelector('.exhibit-video.is-active')
      el.addEventListener('play', () => (window.resumedAt = el.currentTime), { once: true })
    })
    await page.mouse.move(200, 300)
    await page.mouse.down()
    await page.mouse.move(380, 300, { steps: 5 })
    await page.mouse.move(560, 300, { steps: 5 })
    // Held still for more than 120 ms: the release carries no speed, so no inertia.
    await until('the pointer held still', () => performance.now() - displayTest.slots().lastMove > 150)
    const start = (await slots()).startFrame
    // Read as the release is handled: the resume timer may fire before a later look.
    await page.evaluate(() => window.addEventListener('pointerup', () => (window.released = displayTest.slots()), { once: true }))
    await page.mouse.up()
    const expected = Math.round(start + 150) % 300
    const s = await page.evaluate(() => window.released)
    eq([s.state, s.frame, s.elements[s.active].paused], ['sequence_dragging', expected, true], 'released on the half-turn frame')
    assert(
      near(s.elements[s.active].time, Math.min(expected / 30, 10 - 1 / 120), 0.02),
      `position ${s.elements[s.active].time} for frame ${expected}`,
    )
    await until('playback to resume', () => displayTest.slots().state === 'sequence_autoplay' && window.resumedAt !== undefined)
    const resumedAt = await page.evaluate(() => window.resumedAt)
    assert(near(resumedAt, expected / 30, 0.1), `resumed at ${resumedAt}, frame ${expected}`)
    await until('the clip playing again', () => !document.querySelector('.exhibit-video.is-active').paused)
  })

  await test('sequence clip: a flick keeps the clip turning, slowing down, then it plays on', async () => {
    // Moves one animation frame apart and the release right after the last one: a fast flick.
    const r = await page.evaluate(async () => {
      const el = document.querySelector('.exhibit-video.is-active')
      const at = (type, x) => el.dispatchEvent(new PointerEvent(type, { pointerId: 7, clientX: x, clientY: 300, bubbles: true, isPrimary: true }))
      const frame = () => new Promise((r) => requestAnimationFrame(r))
      at('pointerdown', 200)
      for (let x = 240; x <= 440; x += 40) {
        await frame()
        at('pointermove', x)
      }
      at('pointerup', 440)
      const released = displayTest.slots()
      const seen = new Set([Math.round(released.frame)])
      const end = performance.now() + 60000
      while (displayTest.slots().state === 'sequence_inertia' && performance.now() < end) {
        seen.add(Math.round(displayTest.slots().frame))
        await frame()
      }
      return { released: released.state, frames: seen.size, after: displayTest.slots().state }
    })
    eq(r.released, 'sequence_inertia', 'state after the flick')
    assert(r.frames > 1, `the clip turned on through ${r.frames} frames after the release`)
    eq(r.after, 'sequence_autoplay', 'plays on after the inertia')
    await page.evaluate(() => displayTest.stopVideo())
  })

  await test('standby to main clip: the main clip loads in the hidden slot and the swap waits until it is ready', async () => {
    hold('/clips/main.mp4')
    await page.evaluate(
      ([main, standby]) => displayTest.startVideo('standby', main, standby),
      [`${origin}/clips/main.mp4`, `${origin}/clips/standby.mp4`],
    )
    await until('the standby clip playing', () => {
      const s = displayTest.slots()
      return s.state === 'standby_looping' && s.active === 0 && s.elements[0].readyState >= 2 && !s.elements[0].paused
    })
    // From now on every animation frame must show an opaque slot that has a picture: one whose
    // source has delivered its first frame (a seek keeps the picture while the ready state dips).
    await page.evaluate(() => {
      window.blankFrames = 0
      window.sampling = true
      const pictures = new WeakMap()
      const note = (el) => el.readyState >= 2 && pictures.set(el, true)
      for (const el of document.querySelectorAll('.exhibit-video')) {
        pictures.set(el, el.readyState >= 2)
        el.addEventListener('loadstart', () => pictures.set(el, false))
        el.addEventListener('emptied', () => pictures.set(el, false))
        for (const type of ['loadedmetadata', 'loadeddata', 'canplay', 'seeking']) el.addEventListener(type, () => note(el))
      }
      const sample = () => {
        document.querySelectorAll('.exhibit-video').forEach(note)
        const shown = [...document.querySelectorAll('.exhibit-video')].filter(
          (el) => getComputedStyle(el).display !== 'none' && getComputedStyle(el).opacity === '1',
        )
        if (!shown.some((el) => pictures.get(el))) {
          window.blankFrames++
          window.blankDetail = (window.blankDetail || []).concat(JSON.stringify(displayTest.slots()))
        }
        if (window.sampling) requestAnimationFrame(sample)
      }
      requestAnimationFrame(sample)
    })
    await page.mouse.click(640, 300)
    await until('the main clip requested', () => displayTest.slots().elements[1].src.endsWith('/clips/main.mp4'))
    await waitFor('the server holding the main clip', () => requests.includes('/clips/main.mp4'), { bound: 60000 })
    let s = await slots()
    eq([s.state, s.active], ['standby_body_playing', 0], 'still on the standby slot')
    eq([s.elements[0].shown, s.elements[0].opacity, s.elements[0].readyState >= 2], [true, '1', true], 'standby clip on screen')
    assert(s.elements[0].currentSrc.endsWith('/clips/standby.mp4'), `slot 0 plays ${s.elements[0].currentSrc}`)
    eq([s.elements[1].shown, s.elements[1].opacity], [true, '0'], 'the loading slot is transparent')
    open('/clips/main.mp4')
    await until('the swap', () => displayTest.slots().active === 1)
    s = await slots()
    // Just after the swap the ready state may dip while playback starts on a loaded machine; the
    // frame sampler above is what shows no frame went without a picture.
    assert(s.elements[1].readyState >= 1 && s.elements[1].currentSrc.endsWith('/clips/main.mp4'), `slot 1 ${JSON.stringify(s.elements[1])}`)
    eq(
      [s.elements[1].opacity, s.elements[0].visible, s.elements[0].src, s.elements[0].shown],
      ['1', false, '', false],
      'main on top, standby slot cleared',
    )
    // The main clip plays once; its end brings the standby clip back, swapped the same way.
    await until('the standby clip back', () => {
      const s = displayTest.slots()
      return s.state === 'standby_looping' && s.active === 0 && s.elements[0].readyState >= 2 && s.elements[0].visible
    })
    s = await slots()
    eq([s.elements[1].visible, s.elements[1].src], [false, ''], 'main slot cleared after the swap back')
    const blank = await page.evaluate(() => {
      window.sampling = false
      return window.blankFrames
    })
    eq(blank, 0, `frames without a picture ${await page.evaluate(() => window.blankDetail)}`)
    await page.evaluate(() => displayTest.stopVideo())
  })
} finally {
  if (process.exitCode || logs.some((l) => l.startsWith('page error'))) console.log(logs.join('\n'))
  await close()
  server.close()
  rmSync(clipDir, { recursive: true, force: true })
}
finish()
