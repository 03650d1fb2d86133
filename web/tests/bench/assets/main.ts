// Bench page: the asset library and the asset picker over a fake bridge with thousands of assets,
// each against a bare grid of the same names. The fake file reads take a moment and are counted,
// so the peak of concurrent reads shows whether the thumbnail cap holds.
import { createApp, defineComponent, h, type Component } from 'vue'
import ElementPlus from 'element-plus'
import 'element-plus/dist/index.css'
import AssetLibrary from '../../../src/admin/assets/AssetLibrary.vue'
import AssetPicker from '../../../src/features/assetPicker/AssetPicker.vue'
import type { AssetItem } from '../../../src/api/types'
import { createFakeBridge } from '../../support/fakeBridge'

// A 2x2 PNG: every image thumbnail decodes for real.
const PNG = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEklEQVR42mP8z8DwnwEIGBkZAQAXEgL+2k5sOAAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
)

function assets(count: number, images: number): AssetItem[] {
  return Array.from({ length: count }, (_, i) => {
    const image = i < images
    return {
      id: i + 1,
      asset_type: image ? 'image' : 'audio',
      name: `${image ? '图片' : '音频'} ${String(i + 1).padStart(4, '0')}`,
      original_name: image ? `p${i + 1}.png` : `a${i + 1}.mp3`,
      file_path: image ? `/sitepack/.assets/p${i + 1}.png` : `/sitepack/.assets/a${i + 1}.mp3`,
      preview_path: image ? `/sitepack/.assets/thumb_${i + 1}.jpg` : null,
      file_size: 10_000 + i,
      tags: '[]',
      created_at: '2026-01-01T00:00:00',
      group_id: null,
      group_name: null,
    }
  })
}

const reads = { running: 0, peak: 0 }

function installBridge(list: AssetItem[]) {
  const bridge = createFakeBridge({ dataDir: '/data' })
  bridge.on('list_asset_groups', [])
  bridge.on('list_assets', () => list)
  bridge.on('get_project_directory', '/data/sitepack')
  bridge.shim.fs.readFile = async () => {
    reads.running++
    reads.peak = Math.max(reads.peak, reads.running)
    await new Promise((r) => setTimeout(r, 1))
    reads.running--
    return PNG
  }
  bridge.shim.convertFileSrc = (path: string) => `${location.origin}/thumb.png?p=${encodeURIComponent(path)}`
  bridge.install()
}

const frame = () => new Promise((r) => requestAnimationFrame(() => r(undefined)))

async function until(done: () => boolean): Promise<void> {
  while (!done()) await new Promise((r) => setTimeout(r, 5))
}

// From mount until `done` holds, then the next frame.
async function measure(component: Component, props: Record<string, unknown>, done: () => boolean) {
  const host = document.createElement('div')
  document.body.append(host)
  reads.running = reads.peak = 0
  const t0 = performance.now()
  const app = createApp({ render: () => h(component, props) }).use(ElementPlus)
  app.mount(host)
  await until(done)
  await frame()
  const ms = performance.now() - t0
  const cards = document.querySelectorAll('[data-grid-item], .picker-card, .bare-card').length
  app.unmount()
  host.remove()
  return { ms, cards, peakReads: reads.peak }
}

// Every card and every thumbnail URL in place (lazy images load as they scroll in).
const allCards = (cardCss: string, count: number, thumbs: number) => () =>
  document.querySelectorAll(cardCss).length === count && document.querySelectorAll(`${cardCss} img[src]`).length === thumbs

// The windowed library: the whole list arrived (padding stands for the cards off screen) and every
// card on screen has its thumbnail.
const cardsOnScreen = () => {
  const grid = document.querySelector<HTMLElement>('[data-test="grid"]')
  const cards = document.querySelectorAll('.asset-card')
  return !!grid && parseFloat(grid.style.paddingBottom) > 0 && cards.length > 0 && document.querySelectorAll('.asset-card img[src]').length === cards.length
}

const BareGrid = defineComponent({
  props: { names: { type: Array as () => string[], required: true } },
  setup(props) {
    return () =>
      h(
        'div',
        { style: 'display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 14px' },
        props.names.map((n) => h('div', { class: 'bare-card' }, n)),
      )
  },
})

const bare = (list: AssetItem[]) => measure(BareGrid, { names: list.map((a) => a.name) }, allCards('.bare-card', list.length, 0))

// One contender per page load, so each round of the runner starts on a fresh page.
async function run(which: string, count: number, images: number) {
  const list = assets(count, images)
  installBridge(list)
  if (which === 'library') return measure(AssetLibrary, {}, cardsOnScreen)
  if (which === 'picker') return measure(AssetPicker, { visible: true, fileType: '' }, allCards('.picker-card', count, images))
  return bare(list)
}

Object.assign(window, { assetBench: { run }, assetBenchReady: true })
