// The display page around the exhibit in the real program: a paired phone reads the display state
// and steers the page through the LAN service on loopback; plus-mode labels follow the model's
// part and lead into focus; the side menu, gallery, introduction, music, contact and header image;
// the diagnostics panel; and the side menu's place survives a restart.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, describe, test } from 'node:test'
import { PNG_1X1, appLogEntries, freePort, inPage, invokeHeadless, launch, useApp, waitFor, wavTone } from './lib/harness.mjs'
import { click } from './lib/elements.mjs'
import { exhibitRecord, makeClip } from './lib/exhibits.mjs'
import { connectPhone } from './lib/phone.mjs'
import { glbBox } from './lib/scene.mjs'

const PAGE_START = { bound: 120000 }
const CLIP = '/sitepack/e2e/clip.mp4'
const ENV = { PVQ_REMOTE_BIND: '127.0.0.1', PVQ_REMOTE_ANNOUNCE: '127.0.0.1:9' }

describe('display page features', () => {
  const ids = {}
  let port = 0
  const ctx = useApp({
    async prepare(h) {
      port = await freePort()
      const dir = join(h.dataDir, 'sitepack', 'e2e')
      mkdirSync(dir, { recursive: true })
      writeFileSync(join(dir, 'parts.glb'), glbBox({ color: [0.2, 0.6, 0.2] }))
      writeFileSync(join(dir, 'blue.glb'), glbBox({ color: [0.1, 0.1, 0.9] }))
      for (const name of ['preview.png', 'contact.png', 'header.png']) writeFileSync(join(dir, name), PNG_1X1)
      writeFileSync(join(dir, 'tone.wav'), wavTone(3))
      await makeClip(join(dir, 'clip.mp4'), 1)
      const save = async (item, config) => {
        const id = await invokeHeadless(h, 'save_exhibit', { item: exhibitRecord(item) })
        await invokeHeadless(h, 'save_exhibit_config', { exhibitId: id, config })
        return id
      }
      ids.alpha = await save(
        {
          project_name: 'alpha',
          model_path: '/sitepack/e2e/parts.glb',
          preview_path: '/sitepack/e2e/preview.png',
          sort_order: 1,
          description: '说明文字',
        },
        {
          name: '部件',
          title_name: true,
          plus: true,
          plus_tpoints: { box: { name: '盒子', info: '盒/n子', text: '第一行/n第二行', video: CLIP, focusScale: 4, screenPos: { x: 0.7, y: 0.3 } } },
          buttons: { 演示: { video: CLIP, mode: 'once' } },
          im: ['/sitepack/e2e/preview.png', CLIP],
          intro: { text: '这是介绍', audio: '', mode: 'once' },
        },
      )
      ids.beta = await save({ project_name: 'beta', model_path: '/sitepack/e2e/blue.glb', sort_order: 2 }, { name: '蓝盒' })
      const set = (key, value) => invokeHeadless(h, 'set_setting', { key, value })
      await set('remote_control_http_port', String(port))
      await set('remote_control_enabled', 'true')
      await set('background_music', '/sitepack/e2e/tone.wav')
      await set('contact_image', '/sitepack/e2e/contact.png')
      await set('header_image', '/sitepack/e2e/header.png')
      // The model turns only when the phone turns it.
      await set('camera_enable_auto_rotate', 'false')
    },
    env: () => ENV,
  })
  let phone
  let heartbeat
  after(() => {
    clearInterval(heartbeat)
    phone?.end()
  })
  const s = () => ctx.s
  const explained = (promise) =>
    promise.catch((e) => {
      const lines = appLogEntries(ctx.home)
        .filter((l) => l.level !== 'DEBUG')
        .slice(-25)
        .map((l) => `${l.level} ${l.message}`)
      throw new Error(`${e.message}\n${lines.join('\n')}`)
    })
  const states = () => phone.messages.filter((m) => m.type === 'display_state').map((m) => m.data)
  // The newest display state the phone got that satisfies `ok`.
  const phoneSees = (what, ok, bound = { bound: 60000 }) =>
    explained(
      waitFor(
        `the phone to see ${what}`,
        () => {
          const last = states().at(-1)
          return last && ok(last) ? last : null
        },
        bound,
      ),
    )
  const command = (command_type, payload = {}) => phone.send({ type: 'command', command_type, payload })
  const exists = (css) => s().execute(`return !!document.querySelector(arguments[0])`, [css])
  // A click on an overlay's own backdrop, not on what it shows.
  const clickBackdrop = (css) => s().execute(`document.querySelector(arguments[0]).click(); return true`, [css])
  const text = (css) => s().execute(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null`, [css])

  test('a paired phone sees the catalogue with stored previews', async () => {
    await explained(waitFor('the catalogue', () => exists('.catalog-card'), PAGE_START))
    const status = await waitFor('the service', async () => {
      const st = await inPage(s(), `return await __PVQ__.invoke('get_remote_control_status')`)
      return st.running && st
    })
    phone = await connectPhone(port, `${status.join_url.split('?')[1]}&name=e2e`)
    // A silent phone is dropped by the service's sweeper.
    heartbeat = setInterval(() => phone.send({ type: 'heartbeat' }), 2000)
    const request = await waitFor(
      'the pairing request',
      async () => (await inPage(s(), `return await __PVQ__.invoke('get_remote_control_status')`)).pending_request,
    )
    await inPage(s(), `return await __PVQ__.invoke('approve_remote_control_request', { requestId: arguments[0] })`, [request.request_id])
    const st = await phoneSees('the catalogue', (d) => d.displayMode === 'catalog' && d.exhibits.length === 2, PAGE_START)
    assert.equal(st.routeControllable, true)
    assert.deepEqual(
      st.exhibits.map((e) => [e.projectName, e.displayName, e.preview]),
      [
        ['alpha', '部件', '/sitepack/e2e/preview.png'],
        ['beta', '蓝盒', ''],
      ],
    )
    assert.deepEqual(st.backgroundMusic, { available: true, playing: false })
    assert.deepEqual(st.contact, { available: true, open: false })
    assert.equal(await s().execute(`return document.querySelector('[data-test="header-image"]')?.alt ?? null`), '抬头')
  })

  test('the phone selects the plus exhibit: its label follows the part and leads into focus', async () => {
    command('select_exhibit', { exhibitId: 999, projectName: 'alpha' })
    const st = await phoneSees(
      'the plus exhibit',
      (d) => d.currentExhibit?.projectName === 'alpha' && d.tpoints.length === 1 && d.gallery.total === 2,
    )
    assert.deepEqual(st.tpoints, [{ id: 'box', label: '盒\n子', name: '盒子', hasVideo: true, hasAudio: false }])
    assert.deepEqual(st.plusButtons, [{ index: 0, label: '演示' }])
    assert.equal(st.touchpadEnabled, true)
    assert.equal(await text('[data-test="exhibit-title"]'), '部件')
    // The leader starts on the part (the model's centre, the middle of the scene) and ends at the label's place.
    const leader = await explained(
      waitFor('the label over the part', () =>
        s().execute(`const c = document.querySelector('[data-test="leader-box"] circle'); const l = document.querySelector('[data-test="label-box"]');
          const scene = document.querySelector('[data-test="scene"]').getBoundingClientRect();
          if (!c || !l) return null;
          return { x: Number(c.getAttribute('cx')) / scene.width, y: Number(c.getAttribute('cy')) / scene.height, label: l.innerText,
                   end: Number(document.querySelector('[data-test="leader-box"] line').getAttribute('x2')) / scene.width }`),
      ),
    )
    assert.equal(leader.label.trim(), '盒\n子')
    assert.ok(Math.abs(leader.x - 0.5) < 0.15 && Math.abs(leader.y - 0.5) < 0.2, JSON.stringify(leader))
    assert.ok(Math.abs(leader.end - 0.7) < 0.01, JSON.stringify(leader))
    // A click on the label flies to the part; " 返回 " comes back.
    const before = await s().execute(`return window.threeScene.camera.position.distanceTo(window.threeScene.controls.target)`)
    await click(s(), '[data-test="label-box"]')
    assert.equal((await waitFor('the focus title', () => text('[data-test="focus-title"]'))).trim(), '盒子\n第一行\n第二行')
    const near = await waitFor('the focus tween end', async () => {
      const d = await s().execute(`return window.threeScene.camera.position.distanceTo(window.threeScene.controls.target)`)
      return Math.abs(d - before / 4) < 0.02 * before && d
    })
    assert.ok(near < before)
    assert.equal(await exists('[data-test="label-box"]'), false)
    const focus = await phoneSees('focus', (d) => d.focusMode.active)
    assert.deepEqual(focus.focusMode, { active: true, name: '盒子', hasVideo: true, hasAudio: false })
    await click(s(), '[data-test="focus-exit"]')
    await phoneSees('focus left', (d) => !d.focusMode.active)
    await waitFor('the camera back', async () => {
      const d = await s().execute(`return window.threeScene.camera.position.distanceTo(window.threeScene.controls.target)`)
      return Math.abs(d - before) < 0.02 * before
    })
  })

  test('phone commands: focus, touch pad, plus button, gallery, introduction and music', async () => {
    command('activate_tpoint', { pointId: 'box' })
    await phoneSees('focus by the phone', (d) => d.focusMode.active)
    command('play_focus_video')
    await waitFor('the focus video', () => exists('[data-test="plus-video-overlay"]'))
    await clickBackdrop('[data-test="plus-video-overlay"]')
    command('exit_focus')
    await phoneSees('focus left by the phone', (d) => !d.focusMode.active && d.touchpadEnabled)
    const yaw = () => s().execute(`return window.threeScene.currentModel.value.rotation.y`)
    const before = await yaw()
    command('touchpad_drag', { dx: 100 })
    await waitFor('the model turned by 0.8 rad', async () => Math.abs((await yaw()) - before - 0.8) < 1e-6)
    command('activate_plus_button', { index: 0 })
    assert.ok(
      await waitFor('the plus video', () =>
        s().execute(`const v = document.querySelector('[data-test="plus-video"]'); return v && v.src.includes('clip.mp4')`),
      ),
    )
    await phoneSees('no touch pad under the video', (d) => !d.touchpadEnabled)
    await clickBackdrop('[data-test="plus-video-overlay"]')
    command('open_gallery')
    await phoneSees('the gallery', (d) => d.gallery.open && d.gallery.index === 0)
    assert.ok(await waitFor('the gallery image', () => exists('[data-test="gallery-image"]')))
    command('next_gallery_image')
    await phoneSees('the second item', (d) => d.gallery.index === 1)
    assert.ok(await waitFor('the gallery video', () => exists('[data-test="gallery-video"]')))
    await click(s(), '[data-test="gallery-close"]')
    await phoneSees('the gallery closed', (d) => !d.gallery.open)
    command('toggle_intro')
    await phoneSees('the introduction', (d) => d.intro.visible)
    assert.equal(await text('[data-test="intro-box"]'), '这是介绍')
    command('toggle_background_music')
    await phoneSees('the music', (d) => d.backgroundMusic.playing)
    command('toggle_background_music')
    await phoneSees('the music stopped', (d) => !d.backgroundMusic.playing)
    command('open_catalog')
    await phoneSees('the catalogue again', (d) => d.displayMode === 'catalog' && d.currentExhibit === null)
  })

  test('the side menu offers its entries and shows an exhibit, the contact and the loop', async () => {
    await click(s(), '[data-test="side-fab-button"]')
    const titles = await s().execute(`return Array.from(document.querySelectorAll('.side-fab-pill')).map((b) => b.title)`)
    assert.deepEqual(titles, ['展品目录', '切换背景', '资料播放', '介绍', '循环播放', '背景音乐', '联系我们'])
    assert.equal(await s().execute(`return document.querySelector('[data-test="side-fab-button"]').getAttribute('aria-label')`), '关闭面板')
    await click(s(), '[data-test="side-top-addwc"]')
    await waitFor('the contact panel', () => exists('[data-test="contact-panel"]'))
    await click(s(), '[data-test="contact-panel"]')
    await waitFor('the contact panel closed', async () => !(await exists('[data-test="contact-panel"]')))
    await click(s(), '[data-test="side-fab-button"]')
    await click(s(), '[data-test="side-top-mloop"]')
    await phoneSees('the loop', (d) => d.autoLoop.active)
    await waitFor('the menu closed', async () => !(await exists('[data-test="side-fab-panel"]')))
    await click(s(), '[data-test="side-fab-button"]')
    await phoneSees('the loop stopped by opening the menu', (d) => !d.autoLoop.active)
    await click(s(), '[data-test="side-top-open-alt"]')
    assert.equal(await text('.side-fab-title'), '备选项')
  })

  test('in editor mode the phones see a route they cannot steer', async () => {
    await s().execute(`location.hash = '#/mn'; return true`)
    await waitFor('the other page', () => s().execute(`return !document.querySelector('.gpu-mode')`))
    await s().execute(`location.hash = arguments[0]; return true`, [`#/main?editor=1&lockExhibitId=${ids.alpha}`])
    // The phone hears of the mode once the page has started again, a software WebGL scene first.
    const st = await phoneSees('editor mode', (d) => d.displayMode === 'editor', PAGE_START)
    assert.equal(st.routeControllable, false)
    assert.equal(st.touchpadEnabled, false)
    phone.messages.length = 0
    command('next_exhibit')
    await waitFor('the refusal', () => phone.messages.some((m) => m.type === 'notice' && m.data.message === '当前桌面页面不可遥控，请先切回主展示页'))
  })

  test('the diagnostics panel shows the WebGL path without WebGPU', async () => {
    await s().execute(`location.hash = '#/mn'; return true`)
    await waitFor('the other page', () => s().execute(`return !document.querySelector('.gpu-mode')`))
    await s().execute(`location.hash = '#/main?perf=YES'; return true`)
    const rows = await explained(
      waitFor(
        'the diagnostics',
        () =>
          s().execute(`const rows = Array.from(document.querySelectorAll('[data-test="diagnostics-panel"] .perf-row'));
            if (!rows.length) return null;
            const o = Object.fromEntries(rows.map((r) => [r.children[0].textContent, r.children[1].textContent]));
            return o['适配器'] !== '等待检测' && o['Canvas'] !== '0 x 0' && o`),
        PAGE_START,
      ),
    )
    assert.equal(rows['当前链路'], 'webgl')
    assert.equal(rows['适配器'], '未检测到 WebGPU')
    assert.equal(rows['后备适配器'], '未启用')
    assert.ok(rows['WebGL Renderer'], JSON.stringify(rows))
    assert.match(rows['像素比'], /^\d\.\d\d$/)
    // The shortcut as the page's key handler sees it: driver key actions have failed on a loaded
    // machine while the renderer sampled.
    await s().execute(
      `window.dispatchEvent(new KeyboardEvent('keydown', { key: 'p', code: 'KeyP', ctrlKey: true, altKey: true, bubbles: true })); return true`,
    )
    await waitFor('the panel off', async () => !(await exists('[data-test="diagnostics-panel"]')))
  })

  test("the side menu's dragged place survives a restart", async () => {
    await waitFor('the side menu', () => exists('[data-test="side-fab-button"]'), PAGE_START)
    const top = () => s().execute(`return Math.round(parseFloat(document.querySelector('[data-test="side-fab"]').style.top))`)
    const start = await top()
    await s().execute(`const b = document.querySelector('[data-test="side-fab-button"]');
      const ev = (type, y, target) => target.dispatchEvent(new PointerEvent(type, { pointerId: 7, clientY: y, button: 0, bubbles: true }));
      ev('pointerdown', 300, b); ev('pointermove', 330, window); ev('pointermove', 360, window); ev('pointerup', 360, window); b.click(); return true`)
    assert.equal(await top(), start + 60)
    assert.equal(await exists('[data-test="side-fab-panel"]'), false)
    await ctx.app.stop()
    ctx.app = await launch({ display: ctx.display.display, home: ctx.home, env: ENV })
    ctx.s = ctx.app.session
    await waitFor('the side menu after the restart', () => exists('[data-test="side-fab-button"]'), PAGE_START)
    assert.equal(await waitFor('the stored place', async () => (await top()) === start + 60 && start + 60), start + 60)
  })
})
