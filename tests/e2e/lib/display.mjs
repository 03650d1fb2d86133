// The display page's end-to-end set-up: a data home with model, video and disabled exhibits, a
// background with a reflection map and a tagline to clean, and helpers to visit the page afresh.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { PNG_1X1, appLogEntries, invokeHeadless, useApp, waitFor } from './harness.mjs'
import { glbBox } from './scene.mjs'
import { exhibitRecord, makeClip } from './exhibits.mjs'

export const REFLECTION = 'HDRIs/GSG_PRO_STUDIOS_METAL_010.jpg'
export const EXHIBIT_MAP = 'HDRIs/GSG_PRO_STUDIOS_METAL_020.jpg'
const TAGLINE_HTML =
  '<div class="t">欢迎<script>window.__taglineScript = 1</script><img src="x" onerror="window.__taglineScript = 2"><a href="javascript:alert(1)">链接</a><iframe src="about:blank"></iframe></div>'
const TAGLINE_CSS = '.t { color: rgb(255, 0, 0); } a { color: rgb(0, 0, 255); }'
// Each visit builds a WebGL scene in software before the data comes: slow on a busy machine.
export const PAGE_START = { bound: 120000 }

export function useDisplayApp() {
  const ctx = useApp({
    async prepare(h) {
      const dir = join(h.dataDir, 'sitepack', 'e2e')
      mkdirSync(dir, { recursive: true })
      writeFileSync(join(dir, 'red.glb'), glbBox({ color: [0.9, 0.1, 0.1] }))
      writeFileSync(join(dir, 'blue.glb'), glbBox({ color: [0.1, 0.1, 0.9] }))
      writeFileSync(join(dir, 'preview.png'), PNG_1X1)
      await makeClip(join(dir, 'clip.mp4'), 2)
      // The shown name lives in the display configuration, saved after the record.
      const save = async (item, config = {}) => {
        const id = await invokeHeadless(h, 'save_exhibit', { item: exhibitRecord(item) })
        await invokeHeadless(h, 'save_exhibit_config', { exhibitId: id, config })
      }
      await save(
        { project_name: 'alpha', model_path: '/sitepack/e2e/red.glb', preview_path: '/sitepack/e2e/preview.png', sort_order: 1 },
        { name: '红盒' },
      )
      await save(
        { project_name: 'beta', model_path: '/sitepack/e2e/blue.glb', sort_order: 2 },
        { name: '蓝盒', hdrmap: EXHIBIT_MAP, hdr_rotation: 45 },
      )
      await save({ project_name: 'gamma', model_path: '/sitepack/e2e/red.glb', sort_order: 3, is_enabled: 0 }, { name: '停用' })
      await save(
        { project_name: 'clip', item_type: 'vd', video_path: '/sitepack/e2e/clip.mp4', sort_order: 4 },
        { name: '短片', video: { mode: 'click' } },
      )
      writeFileSync(join(dir, 'bg.png'), PNG_1X1)
      const background = {
        name: '展厅',
        preview_path: null,
        src_path: '/sitepack/e2e/bg.png',
        item_type: 'img',
        reflection_hdri_path: REFLECTION,
        sort_order: 0,
      }
      const backgroundId = await invokeHeadless(h, 'save_background', { item: background })
      await invokeHeadless(h, 'set_setting', { key: 'default_background_id', value: String(backgroundId) })
      await invokeHeadless(h, 'set_setting', { key: 'render_pixel_ratio', value: '1.5' })
      await invokeHeadless(h, 'set_setting', { key: 'catalog_tagline_enabled', value: 'true' })
      await invokeHeadless(h, 'set_setting', { key: 'catalog_tagline_html', value: TAGLINE_HTML })
      await invokeHeadless(h, 'set_setting', { key: 'catalog_tagline_css', value: TAGLINE_CSS })
    },
  })
  const s = () => ctx.s
  return {
    ctx,
    // A failed wait tells what the page logged.
    explained: (promise) =>
      promise.catch((e) => {
        const lines = appLogEntries(ctx.home)
          .filter((l) => l.level !== 'DEBUG')
          .slice(-25)
          .map((l) => `${l.level} ${l.message}`)
        throw new Error(`${e.message}\n${lines.join('\n')}`)
      }),
    page: (name) => s().execute(`return document.querySelector('.gpu-mode')?.getAttribute('data-' + arguments[0])`, [name]),
    // A fresh visit of the display page (through another route, so that it starts again).
    async visit(hash = '#/main') {
      await s().execute(`location.hash = '#/mn'; return true`)
      await waitFor('the other page', () => s().execute(`return !document.querySelector('.gpu-mode')`))
      await s().execute(`location.hash = arguments[0]; return true`, [hash])
    },
    async openCatalogue({ fresh = true } = {}) {
      if (fresh) await this.visit()
      await waitFor('the catalogue', () => s().execute(`return document.querySelectorAll('.catalog-card').length > 0`), PAGE_START)
    },
  }
}
