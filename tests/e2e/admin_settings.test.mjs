// The settings and catalogue pages in the real program: stored values read back in their own
// form, the GPU mode taken away on a web view without WebGPU and written back, every key stored
// by the autosave, and the tagline editor colouring its text and saving what is typed.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { inPage, invokeHeadless, useApp, waitFor } from './lib/harness.mjs'
import { click, elementId } from './lib/elements.mjs'
import { adminPages } from './lib/admin.mjs'

const SETTING_KEYS = [
  'loop_time',
  'auto_loop',
  'page_scale',
  'render_mode',
  'render_pixel_ratio',
  'bloom_enabled',
  'bloom_threshold',
  'bloom_strength',
  'bloom_radius',
  'sao_enabled',
  'startup_fullscreen',
  'auto_start',
  'default_hdr',
  'header_image',
  'contact_image',
  'background_music',
  'background_music_volume',
  'blender_manual_path',
  'camera_rotate_speed',
  'camera_auto_rotate_speed',
  'camera_auto_rotate_delay',
  'camera_auto_restore_delay',
  'camera_enable_auto_rotate',
  'remote_control_enabled',
  'remote_control_device_name',
  'remote_control_http_port',
]

const UNSAFE_TAGLINE =
  '<div class="hello" style="color: red" onclick="window.__e2eBad = 1">你好<script>window.__e2eBad = 2</script>' +
  '<a href="javascript:window.__e2eBad = 3">x</a></div>'

describe('settings and catalogue pages', () => {
  const ctx = useApp({
    async prepare(home) {
      for (const [key, value] of [
        ['render_mode', 'gpu'],
        ['render_pixel_ratio', '1.27'],
        ['remote_control_http_port', '0'],
        ['loop_time', '12'],
        ['bloom_strength', 'abc'],
        ['remote_control_device_name', '展厅 A'],
        ['catalog_tagline_html', UNSAFE_TAGLINE],
      ]) {
        await invokeHeadless(home, 'set_setting', { key, value })
      }
    },
  })

  const stored = (keys) => inPage(ctx.s, `return Promise.all(arguments[0].map((key) => __PVQ__.invoke('get_setting', { key })))`, [keys])
  const text = (css) => ctx.s.execute(`const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null`, [css])

  const openPage = (index, ready) => adminPages(ctx.s).open(index, ready)

  test('settings: GPU mode falls back to WebGL and all 26 keys are stored', async () => {
    await openPage('settings', '[data-test="gpu-tip"]')
    const tip = await waitFor('the probe', async () => {
      const t = await text('[data-test="gpu-tip"]')
      return t && !t.startsWith('正在检测') ? t : null
    })
    assert.match(tip, /^当前设备不支持 GPU 模式，已禁用该选项/)
    const gpuRadio = await ctx.s.execute(
      `return [...document.querySelectorAll('[data-test="render_mode"] .el-radio')].map((r) => [r.textContent.trim(), r.classList.contains('is-disabled'), r.classList.contains('is-checked')])`,
    )
    assert.deepEqual(gpuRadio, [
      ['WebGL 模式', false, true],
      ['GPU 模式', true, false],
    ])

    // The fallback is a change like any other: the whole form is stored once, normalised (the
    // port, written last, was stored as "0").
    const all = await waitFor('the write-back', async () => {
      const values = await stored(SETTING_KEYS)
      return values.at(-1) === '3902' ? values : null
    })
    assert.deepEqual(Object.fromEntries(SETTING_KEYS.map((k, i) => [k, all[i]])), {
      loop_time: '12',
      auto_loop: 'false',
      page_scale: '1',
      render_mode: 'webgl',
      render_pixel_ratio: '1.3',
      bloom_enabled: 'true',
      bloom_threshold: '2',
      bloom_strength: '0.4',
      bloom_radius: '0.9',
      sao_enabled: 'true',
      startup_fullscreen: 'true',
      auto_start: 'false',
      default_hdr: 'GSG_PRO_STUDIOS_METAL_039.jpg',
      header_image: '',
      contact_image: '',
      background_music: '',
      background_music_volume: '20',
      blender_manual_path: '',
      camera_rotate_speed: '2.2',
      camera_auto_rotate_speed: '0.8',
      camera_auto_rotate_delay: '1000',
      camera_auto_restore_delay: '5000',
      camera_enable_auto_rotate: 'true',
      remote_control_enabled: 'false',
      remote_control_device_name: '展厅 A',
      remote_control_http_port: '3902',
    })
    await waitFor('the saved badge', async () => (await text('[data-test="save-state"]')) === '已自动保存')

    // An edit through the page's own control reaches the store by itself.
    await click(ctx.s, '[data-test="auto_loop"]')
    await waitFor('auto_loop stored', async () => (await stored(['auto_loop']))[0] === 'true')
    // The program as Linux calls it, never a Windows file name.
    const ffmpegPanel = await text('[data-test="ffmpeg-panel"]')
    assert.match(ffmpegPanel, /[已未]检测到 ffmpeg/)
    assert.doesNotMatch(ffmpegPanel, /\.exe/i)
    assert.equal(await text('[data-test="controller"]'), '当前没有已连接的控制端')
  })

  test('catalogue: sanitised preview, coloured tokens in the drawer, typed text saved by itself', async () => {
    await openPage('catalog', '[data-test="preview"] .html-css-renderer')
    await waitFor('the loaded badge', async () => (await text('[data-test="save-state"]')) === '已自动保存')
    const preview = await waitFor('the preview', () =>
      ctx.s.execute(`const r = document.querySelector('[data-test="preview"] .html-css-renderer').shadowRoot
        const html = r && r.querySelector('.html-css-renderer-root').innerHTML
        return html && html.includes('你好') ? html : null`),
    )
    assert.doesNotMatch(preview, /script|onclick|javascript:/i)
    assert.match(preview, /class="hello"/)
    assert.match(preview, /style="color: red"/)
    assert.equal(await ctx.s.execute(`return window.__e2eBad ?? null`), null)
    assert.deepEqual(await stored(['catalog_enabled', 'catalog_tagline_enabled']), [null, null])

    await click(ctx.s, '[data-test="open-editor"]')
    const tokens = await waitFor('the highlighted HTML', () =>
      ctx.s.execute(`const spans = [...document.querySelectorAll('.html-css-editor-panel .cm-content .token')]
        return spans.length ? spans.map((s) => s.className.replace('token ', '') + ':' + s.textContent) : null`),
    )
    for (const t of ['punctuation:<', 'tag:div', 'attr-name:class', 'attr-value:"hello"', 'tag:script'])
      assert.ok(tokens.includes(t), `${t} in ${tokens}`)

    // Typing goes through the editor's own input handling.
    const content = await elementId(ctx.s, '.html-css-editor-panel .cm-content')
    await ctx.s.cmd('POST', `/element/${content}/value`, { text: '<b>e2e</b>' })
    const html = await waitFor('the typed tagline stored', async () => {
      const [value] = await stored(['catalog_tagline_html'])
      return value && value.includes('<b>e2e</b>') ? value : null
    })
    // The stored text keeps what the operator wrote; only the preview is cleaned.
    assert.ok(html.includes('<script>'))
    assert.deepEqual(await stored(['catalog_enabled', 'catalog_buttons_coexist', 'catalog_tagline_enabled']), ['true', 'false', 'false'])
    const typed = await ctx.s.execute(
      `return [...document.querySelectorAll('.html-css-editor-panel .cm-content .token.tag')].map((s) => s.textContent)`,
    )
    assert.ok(typed.includes('b'), `tag b in ${typed}`)
  })
})
