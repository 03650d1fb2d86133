// Browser tests of the display page's plus mode in headless chromium with software WebGL: label
// placement over a real render and the focus flight's end.
// Run from web/: node tests/display/plus_browser/run.mjs
import { fileURLToPath } from 'node:url'
import { buildPage, launch, serve, testKit } from '../../browser/harness.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const { test, assert, near, eq, finish } = testKit()
const { server, origin } = await serve(await buildPage(here))
const { context, close } = await launch()
const page = await context.newPage()
// Software rendering on a busy machine: waits are bounded generously, never timed.
page.setDefaultTimeout(120000)
page.on('pageerror', (e) => console.log(`page error: ${e.message}`))
await page.goto(`${origin}/`)
await page.evaluate(() => window.displayReady)

const WIDTH = 640
const HYSTERESIS = 24 // 3 % of 640 px, raised to the 24 px floor
const POINTS = {
  part0: { info: '左/n件', screenPos: { x: 0.5, y: 0.25 } },
  part2: { name: '右件', text: '第一行/n第二行', focusScale: 3, screenPos: { x: 0.5, y: 0.75 } },
  ghost: { name: '无节点', screenPos: { x: 0.2, y: 0.5 } },
}

// Until the leader of `id` starts where its node projects (the camera has settled after the load).
const settled = (id) =>
  page.waitForFunction((id) => {
    const d = displayTest.drawn(id)
    const a = displayTest.anchorOnStage(id)
    return d && Math.abs(d.start.x - a.x) < 0.5 && Math.abs(d.start.y - a.y) < 0.5
  }, id)
const moveLabelEnd = (id, x) => page.evaluate(([id, x, width]) => void (displayTest.point(id).screenPos.x = x / width), [id, x, WIDTH])

try {
  await page.evaluate(async (points) => {
    await displayTest.loadParts()
    displayTest.plus.buildAnnotatedPoints(points, displayTest.model())
  }, POINTS)

  await test('labels lead from their part, drawn there, to the side away from it', async () => {
    await settled('part0')
    await settled('part2')
    const r = await page.evaluate(async () => {
      const a0 = displayTest.anchorOnStage('part0')
      const a2 = displayTest.anchorOnStage('part2')
      return {
        a0,
        a2,
        alpha: await displayTest.alphaAt([a0, a2, { x: 3, y: 3 }]),
        left: displayTest.drawn('part0'),
        right: displayTest.drawn('part2'),
        ghost: displayTest.drawn('ghost'),
      }
    })
    assert(r.a0.x < WIDTH / 2 - HYSTERESIS && r.a2.x > WIDTH / 2 + HYSTERESIS, `parts at ${r.a0.x} and ${r.a2.x}`)
    eq(r.alpha, [255, 255, 0], 'the model is drawn under both leader starts, not in the corner')
    // Left part: the box's left edge on the line end; right part: its right edge.
    eq(
      [r.left.end, r.right.end],
      [
        { x: 320, y: 120 },
        { x: 320, y: 360 },
      ],
      'line ends',
    )
    eq([r.left.isRight, r.right.isRight], [false, true], 'sides')
    assert(near(r.left.left, 320, 1) && near(r.left.middle, 120, 1), `left label at ${JSON.stringify(r.left)}`)
    assert(near(r.right.right, 320, 1) && near(r.right.middle, 360, 1), `right label at ${JSON.stringify(r.right)}`)
    eq([r.left.text, r.right.text], ['左\n件', '右件'], 'label texts')
    // A point without a node keeps its place and a short fixed leader.
    eq(
      [r.ghost.start, r.ghost.end],
      [
        { x: 128, y: 240 },
        { x: 248, y: 210 },
      ],
      'unanchored point',
    )
  })

  await test('a label changes side only past the hysteresis, then slides over', async () => {
    const ax = await page.evaluate(() => displayTest.point('part0').lineStart.x)
    const sideAfterFrames = async () => {
      await page.evaluate(() => displayTest.nextFrames(3))
      return page.evaluate(() => displayTest.point('part0').attachRight)
    }
    await moveLabelEnd('part0', ax - HYSTERESIS / 2)
    eq(await sideAfterFrames(), false, 'the end crossed the part by less than the hysteresis')
    const slide = async (x, right) => {
      // Recording starts in the task that moves the end: the first frame recorded is the first to see it.
      const from = await page.evaluate(
        ([x, width]) => {
          window.sideLog = displayTest.record('part0')
          displayTest.point('part0').screenPos.x = x / width
          return displayTest.point('part0').sideProgress
        },
        [x, WIDTH],
      )
      await page.waitForFunction((right) => {
        const p = displayTest.point('part0')
        const d = displayTest.drawn('part0')
        return p.attachRight === right && Math.abs(p.sideProgress - (right ? 1 : 0)) < 0.01 && d.isRight === right
      }, right)
      const log = await page.evaluate(() => {
        sideLog.stop()
        return sideLog.log
      })
      // Every frame closes 11 % of the remaining way.
      const target = right ? 1 : 0
      assert(
        log.every((e) => e.right === right),
        `side flipped back: ${JSON.stringify(log)}`,
      )
      log.forEach((e, i) =>
        assert(
          near(Math.abs(target - e.side), Math.abs(target - from) * 0.89 ** (i + 1), 1e-6),
          `frame ${i} from ${from}: ${JSON.stringify(log.slice(0, i + 1))}`,
        ),
      )
      return page.evaluate(() => displayTest.drawn('part0'))
    }
    const right = await slide(ax - 2 * HYSTERESIS, true)
    assert(near(right.right, right.end.x, 1.5), `label right edge ${right.right} at the line end ${right.end.x}`)
    await moveLabelEnd('part0', ax + HYSTERESIS / 2)
    eq(await sideAfterFrames(), true, 'back within the hysteresis')
    const left = await slide(ax + 2 * HYSTERESIS, false)
    assert(near(left.left, left.end.x, 1.5), `label left edge ${left.left} at the line end ${left.end.x}`)
  })

  await test('a label click flies to its part, and 返回 flies back to where the camera was', async () => {
    const view = () =>
      page.evaluate(() => {
        const c = threeScene.camera.position
        const t = threeScene.controls.target
        return { pos: c.toArray(), target: t.toArray(), dist: c.distanceTo(t) }
      })
    const before = await view()
    const anchor = await page.evaluate(() => displayTest.worldOf('part2'))
    await page.locator('[data-test="label-part2"]').click()
    eq(await page.locator('[data-test="focus-title"]').innerText(), '右件\n第一行\n第二行', 'focus title')
    eq(await page.locator('.plus-label').count(), 0, 'labels hidden in focus')
    await page.waitForFunction(
      ([anchor, dist]) => {
        const c = threeScene.camera.position
        const t = threeScene.controls.target
        return t.toArray().every((v, i) => Math.abs(v - anchor[i]) < 1e-6) && Math.abs(c.distanceTo(t) - dist) < 1e-6 * dist
      },
      [anchor, before.dist / 3],
    )
    const end = await view()
    const dir = (v) => {
      const d = v.pos.map((p, i) => p - v.target[i])
      const n = Math.hypot(...d)
      return d.map((x) => x / n)
    }
    assert(
      dir(end).every((v, i) => near(v, dir(before)[i], 1e-6)),
      `view direction ${dir(end)} vs ${dir(before)}`,
    )
    // The part is in the middle of the picture.
    const centre = await page.evaluate(async () => {
      const a = displayTest.anchorOnStage('part2')
      return { a, alpha: (await displayTest.alphaAt([a]))[0] }
    })
    assert(near(centre.a.x, 320, 0.5) && near(centre.a.y, 240, 0.5), `part at ${JSON.stringify(centre.a)}`)
    eq(centre.alpha, 255, 'the part drawn at the centre')

    await page.locator('[data-test="focus-exit"]').click()
    await page.waitForFunction((before) => {
      const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 1e-6)
      return near(threeScene.camera.position.toArray(), before.pos) && near(threeScene.controls.target.toArray(), before.target)
    }, before)
    eq(await page.evaluate(() => displayTest.state.focus.active), false, 'focus left')
    eq(await page.locator('[data-test="focus-title"]').count(), 0, 'focus title gone')
  })
} finally {
  await close()
  server.close()
}
finish()
