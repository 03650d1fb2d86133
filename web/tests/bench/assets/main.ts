// Bench page: the asset library and the asset picker over a fake bridge with thousands of assets,
// each against a bare grid of the same names. The fake file reads take a moment and are counted,
// so the peak of concurrent reads shows whether the thumbnail cap holds.
import { createApp, defineComponent, h, nextTick, onMounted, shallowRef, type Component } from 'vue'
import ElementPlus from 'element-plus'
import 'element-plus/dist/index.css'
import AssetLibrary from '../../../src/admin/assets/AssetLibrary.vue'
import AssetPicker from '../../../src/features/assetPicker/AssetPicker.vue'
import type { AssetItem } from '../../../src/api/types'
import { createFakeBridge } from '../../support/fakeBridge'

// A 2x2 PNG: every image thumbnail decodes for real.
const PNG = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEklEQVR42mP8z8DwnwEIGBkZAQAXEgL+2k5sOAAAAABJRU5ErkJggg=='), (c) =>
  c.charCodeAt(0),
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
  const cards = document.querySelectorAll('.asset-card, .picker-card, .bare-card').length
  const shown = onScreen('.asset-card, .picker-card, .bare-card').length
  const thumbs = document.querySelectorAll('.asset-card img[src], .picker-card img[src], .bare-card img[src]').length
  app.unmount()
  host.remove()
  return { ms, cards, shown, thumbs, peakReads: reads.peak }
}

// Every card and every thumbnail URL in place (lazy images load as they scroll in).
const allCards = (cardCss: string, count: number, thumbs: number) => () =>
  document.querySelectorAll(cardCss).length === count && document.querySelectorAll(`${cardCss} img[src]`).length === thumbs

function onScreen(cardCss: string): HTMLElement[] {
  const bottom = window.innerHeight
  return [...document.querySelectorAll<HTMLElement>(cardCss)].filter((c) => {
    const box = c.getBoundingClientRect()
    return box.bottom > 0 && box.top < bottom
  })
}

// Every card on screen shows its thumbnail (all of them are images).
const thumbsOnScreen = (cardCss: string) => {
  const cards = onScreen(cardCss)
  return cards.length > 0 && cards.every((c) => c.querySelector('img[src]'))
}

// The windowed library: the whole list arrived (padding stands for the cards off screen) and every
// card on screen has its thumbnail.
const libraryDone = () => {
  const grid = document.querySelector<HTMLElement>('[data-test="grid"]')
  return !!grid && parseFloat(grid.style.paddingBottom) > 0 && thumbsOnScreen('.asset-card')
}

const BareNames = defineComponent({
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

// The least a page can do for the same result: ask for the list, render every name with a thumbnail
// box, and read the bytes of the first `thumbs` images on screen (as many as the library shows) into
// blob URLs, all at once, shown as cover-fitted images.
const BareGrid = defineComponent({
  props: { thumbs: { type: Number, required: true } },
  setup(props) {
    const list = shallowRef<AssetItem[]>([])
    onMounted(async () => {
      list.value = await window.__PVQ__!.invoke<AssetItem[]>('list_assets', { assetType: null, search: null, groupFilter: 'all' })
      await nextTick()
      const byId = new Map(list.value.map((a) => [a.id, a]))
      const cards = onScreen('.bare-card').slice(0, props.thumbs)
      const urls = await Promise.all(
        cards.map(async (card) => {
          const asset = byId.get(Number(card.dataset.id))
          if (asset?.asset_type !== 'image') return ''
          const bytes = await window.__PVQ__!.fs.readFile(asset.preview_path || asset.file_path)
          return URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/jpeg' }))
        }),
      )
      // All at once: one layout of the whole grid for every image.
      cards.forEach((card, i) => {
        if (!urls[i]) return
        const img = document.createElement('img')
        img.style.cssText = 'width: 100%; height: 100%; object-fit: cover'
        img.src = urls[i]
        card.firstElementChild!.append(img)
      })
    })
    return () =>
      h(
        'div',
        { style: 'display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 14px' },
        list.value.map((a) => h('div', { key: a.id, class: 'bare-card', 'data-id': a.id }, [h('div', { style: 'height: 140px' }), a.name])),
      )
  },
})

const bareDone = (count: number, thumbs: number) => () =>
  document.querySelectorAll('.bare-card').length === count && document.querySelectorAll('.bare-card img[src]').length === thumbs

// One contender per page load, so each round of the runner starts on a fresh page.
async function run(which: string, count: number, images: number, thumbs = 0) {
  const list = assets(count, images)
  installBridge(list)
  if (which === 'library') return measure(AssetLibrary, {}, libraryDone)
  if (which === 'picker') return measure(AssetPicker, { visible: true, fileType: '' }, allCards('.picker-card', count, images))
  if (which === 'bare-names') return measure(BareNames, { names: list.map((a) => a.name) }, allCards('.bare-card', count, 0))
  return measure(BareGrid, { thumbs }, bareDone(count, thumbs))
}

Object.assign(window, { assetBench: { run }, assetBenchReady: true })
