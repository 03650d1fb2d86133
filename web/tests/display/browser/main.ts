// Test page of the display page's parts that need a real browser engine: the tagline renderer and
// the two video slots playing real clips, driven by the page's own composables.
import { createApp, h, nextTick, reactive, ref } from 'vue'
import HtmlCssRenderer from '../../../src/features/tagline/HtmlCssRenderer.vue'
import ExhibitVideoSlots from '../../../src/display/components/ExhibitVideoSlots.vue'
import { assembleDisplay } from '../../../src/display/assemble'
import { catalogueShown } from '../../../src/display/state'
import { normalizeVideoConfig } from '../../../src/shared/exhibit-config'
import { testDisplayContext } from '../../scene/display'

const ctx = testDisplayContext(null)
const state = ctx.state
const slots = ref<InstanceType<typeof ExhibitVideoSlots> | null>(null)
const { video } = assembleDisplay(ctx, {
  videos: () => slots.value?.elements() ?? [null, null],
  backgroundVideo: () => null,
  catalogue: { scrollArea: () => null, firstCard: () => null },
})
const tagline = reactive({ html: '', css: '' })

createApp({
  render: () => [
    h('div', { id: 'tagline' }, [h(HtmlCssRenderer, { html: tagline.html, css: tagline.css })]),
    h(ExhibitVideoSlots, { ref: slots, state, events: video.events, hidden: catalogueShown(state) }),
  ],
}).mount('#app')

const renderer = () => document.querySelector('#tagline .html-css-renderer') as HTMLElement

const displayTest = {
  async setTagline(html: string, css: string) {
    tagline.html = html
    tagline.css = css
    await nextTick()
    return renderer().shadowRoot!.innerHTML
  },
  /** What the fragment became, and what of it the browser made of it. */
  fragment() {
    const root = renderer().shadowRoot!
    const all = [...root.querySelectorAll('*')]
    return {
      tags: [...new Set(all.map((e) => e.tagName.toLowerCase()))].sort(),
      handlers: all.flatMap((e) => [...e.attributes].filter((a) => a.name.startsWith('on')).map((a) => `${e.tagName}.${a.name}`)),
      scriptUrls: all.flatMap((e) => [...e.attributes].filter((a) => /^\s*javascript:/i.test(a.value)).map((a) => `${e.tagName}.${a.name}`)),
      mode: root.mode,
    }
  },
  colours() {
    const root = renderer().shadowRoot!
    const inside = root.querySelector('h2')!
    const p = root.querySelector('p')
    return {
      outside: getComputedStyle(document.getElementById('outside')!).color,
      inside: getComputedStyle(inside).color,
      insideClass: inside.className,
      insideStyle: inside.getAttribute('style'),
      paragraphSize: p ? getComputedStyle(p).fontSize : null,
      hostDisplay: getComputedStyle(renderer()).display,
    }
  },
  /** Shows a video exhibit of the given play mode the way a switch does. */
  startVideo(mode: string, main: string, standby = '') {
    state.displayMode = 'detail'
    state.currentType = 'vd'
    state.videoConfig = normalizeVideoConfig({ mode, muted: true })
    video.startVideoExhibit(main, standby)
  },
  stopVideo: () => video.stopVideoExhibit(),
  /** The slots as the visitor sees them. */
  slots() {
    const els = slots.value?.elements() ?? []
    return {
      state: state.videoState,
      active: state.activeSlot,
      frame: video.playback.frame,
      frameCount: video.playback.frameCount,
      startFrame: video.playback.startFrame,
      lastMove: video.playback.lastTime,
      dragging: video.playback.dragging,
      elements: els.map((el, i) => ({
        src: state.videoSlots[i].src,
        visible: state.videoSlots[i].visible,
        shown: !!el && getComputedStyle(el).display !== 'none',
        opacity: el ? getComputedStyle(el).opacity : '',
        readyState: el?.readyState ?? -1,
        currentSrc: el?.currentSrc ?? '',
        paused: el?.paused ?? true,
        time: el?.currentTime ?? 0,
        duration: el?.duration ?? 0,
      })),
    }
  },
}

Object.assign(window, { displayTest, displayReady: true })
