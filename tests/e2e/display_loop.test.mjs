// The display page left alone: the auto loop walks the loop exhibits and never stalls, not on a
// model that fails to load nor on a video exhibit; exhibits the page cannot show say so; a killed
// page process brings the display back by itself.
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, test } from 'node:test'
import { setTimeout as sleep } from 'node:timers/promises'
import { Session, appLogEntries, invokeHeadless, run, useApp, waitFor } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'
import { glbBox } from './lib/scene.mjs'
import { exhibitRecord, makeClip } from './lib/exhibits.mjs'
import { PAGE_START } from './lib/display.mjs'

// The program's page processes: its WebKitWebProcess children.
function pageProcessesOf(pid) {
  const out = []
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'latin1')
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (ppid === pid && comm.startsWith('WebKitWebProces')) out.push(Number(p))
    } catch {
      /* gone meanwhile */
    }
  }
  return out
}

describe('display page auto loop', () => {
  const ctx = useApp({
    async prepare(h) {
      const dir = join(h.dataDir, 'sitepack', 'e2e')
      mkdirSync(dir, { recursive: true })
      writeFileSync(join(dir, 'red.glb'), glbBox())
      writeFileSync(join(dir, 'broken.glb'), glbBox().subarray(0, 60))
      await makeClip(join(dir, 'clip.webm'), 2, { codec: 'vp9' })
      const save = (item) => invokeHeadless(h, 'save_exhibit', { item: exhibitRecord(item) })
      await save({ project_name: 'red', model_path: '/sitepack/e2e/red.glb', sort_order: 1 })
      await save({ project_name: 'broken', model_path: '/sitepack/e2e/broken.glb', sort_order: 2 })
      await save({ project_name: 'clip', item_type: 'vd', video_path: '/sitepack/e2e/clip.webm', sort_order: 3 })
      await save({ project_name: 'splat', item_type: 'gaussian_test', sort_order: 4 })
      await save({ project_name: 'demo', item_type: 'demo_test', sort_order: 5 })
      await save({ project_name: 'odd', sort_order: 6 })
      // An older database may hold a type this version does not know.
      const db = join(h.dataDir, 'pvq.db')
      const r = await run('python3', [
        '-c',
        `import sqlite3; c = sqlite3.connect(${JSON.stringify(db)}); c.execute("UPDATE exhibits SET item_type = 'panorama' WHERE project_name = 'odd'"); c.commit()`,
      ])
      assert.equal(r.code, 0, r.stderr)
      await invokeHeadless(h, 'set_setting', { key: 'auto_loop', value: 'true' })
      await invokeHeadless(h, 'set_setting', { key: 'loop_time', value: '1' })
    },
  })
  const page = (name) => ctx.s.execute(`return document.querySelector('.gpu-mode')?.getAttribute('data-' + arguments[0])`, [name])

  test('the loop goes through a broken model and a video exhibit and comes round again', async () => {
    await waitFor('the loop indicator', () => ctx.s.execute(`return !!document.querySelector('[data-test="loop-indicator"]')`), PAGE_START)
    const seen = []
    const end = Date.now() + 90000
    while (Date.now() < end) {
      const index = await page('current-index')
      if (seen.at(-1) !== index) seen.push(index)
      if (seen.join(',').includes('0,1,2,0')) break
      await sleep(100)
    }
    assert.ok(seen.join(',').includes('0,1,2,0'), `visited ${seen.join(',')}`)
    const errors = appLogEntries(ctx.home).filter((e) => e.level === 'ERROR' && e.message.startsWith('[gpu_mode] 自动循环切换展品失败:'))
    assert.ok(errors.length >= 1)
  })

  test('splat, demo and unknown exhibits show their notices; a card stops the loop', async () => {
    const shown = (text) =>
      ctx.s.execute(`return Array.from(document.querySelectorAll('.el-message')).some((m) => m.textContent.includes(arguments[0]))`, [text])
    const visitAndClick = async (index) => {
      await ctx.s.execute(`location.hash = '#/mn'; return true`)
      await waitFor('another page', () => ctx.s.execute(`return !document.querySelector('.gpu-mode')`))
      await ctx.s.execute(`document.querySelectorAll('.el-message').forEach((m) => m.remove()); location.hash = '#/main'; return true`)
      await waitFor('the catalogue', () => ctx.s.execute(`return document.querySelectorAll('.catalog-card').length === 6`), PAGE_START)
      await click(ctx.s, `[data-test="card-${index}"]`)
    }
    // The loop may move on between the catalogue showing and the click on a slow machine, so the
    // card is visited again until its notice shows.
    const toastAfterCard = async (index, text) => {
      let seen = false
      for (let attempt = 0; attempt < 3 && !seen; attempt++) {
        const clicked = await visitAndClick(index).then(
          () => true,
          () => false,
        )
        if (!clicked) continue
        seen = await waitFor(`the notice ${text}`, () => shown(text), { bound: 20000 }).catch(() => false)
      }
      assert.ok(seen, `the notice ${text} never showed`)
      assert.equal(await ctx.s.execute(`return !!document.querySelector('[data-test="loop-indicator"]')`), false)
    }
    await toastAfterCard(3, '当前版本暂不支持高斯点云展品，请升级系统并等待后续更新。')
    await toastAfterCard(4, '该测试展品仅支持 GPU 模式，当前模式或设备未启用 WebGPU。')
    await toastAfterCard(5, '未识别的展品类型: panorama')
  })

  test('a killed page process is followed by a reload: the display and its loop come back', async () => {
    await waitFor('the display', () => ctx.s.execute(`return !!document.querySelector('.gpu-mode')`), PAGE_START)
    await ctx.s.execute(`window.__beforeCrash = true; return true`)
    const victims = pageProcessesOf(ctx.app.app.pid)
    assert.ok(victims.length >= 1, 'no page process found')
    for (const pid of victims) process.kill(pid, 'SIGKILL')
    // The driver gives up its session with the page process; a new one looks at the same window.
    const driver = ctx.s.driver
    await waitFor(
      'the old session to end',
      async () => {
        try {
          await ctx.s.execute('return 1')
          return false
        } catch (e) {
          if (!/invalid session id/.test(e.message)) return false
          await ctx.s.close()
          return true
        }
      },
      PAGE_START,
    )
    const caps = { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': {} } } }
    const created = await waitFor('a new WebDriver session', () => driver.req('POST', '/session', caps, { timeout: 60000 }), PAGE_START)
    const s = new Session(driver, created.sessionId)
    try {
      // A new page: the marker is gone, the loop runs again and moves on by itself.
      await waitFor(
        'the reloaded display with its loop',
        () => s.execute(`return !window.__beforeCrash && !!document.querySelector('[data-test="loop-indicator"]')`),
        PAGE_START,
      )
      const seen = new Set()
      await waitFor(
        'the loop moving on',
        async () => {
          seen.add(await s.execute(`return document.querySelector('.gpu-mode')?.getAttribute('data-current-index')`))
          return seen.size >= 3
        },
        PAGE_START,
      )
    } finally {
      await s.close()
    }
    const log = readFileSync(join(ctx.home.dataDir, 'logs', 'backend.log'), 'utf8')
    assert.match(log, /\[shell\]\[ERROR\] page process of pvq:\/\/\S+ ended \(crashed\)/)
    assert.match(log, /\[shell\]\[WARN\] reloading the page of window `main` after its page process ended/)
  })
})
