// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { FakeMedia, asVideo, createDisplay } from '../support/fakeDisplay'
import { BLACK_IMAGE, WHITE_BG_URL, type BackgroundEntry } from '../../src/display/backgrounds'
import HtmlCssRenderer from '../../src/features/tagline/HtmlCssRenderer.vue'

beforeEach(() => {
  for (const level of ['log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

const image = (id: number, reflection = ''): BackgroundEntry => ({
  id,
  projectName: `i${id}`,
  preview: '',
  src: `img${id}.png`,
  type: 'img',
  reflection_hdri_path: reflection,
})
const video = (id: number): BackgroundEntry => ({
  id,
  projectName: `v${id}`,
  preview: '',
  src: `v${id}.mp4`,
  type: 'video',
  reflection_hdri_path: 'HDRIs/r.jpg',
})

describe('backgrounds', () => {
  it('two video backgrounds chosen quickly: only the second plays', async () => {
    const d = createDisplay()
    const el = new FakeMedia()
    d.setBackgroundVideo(asVideo(el))
    let release!: () => void
    d.ctx.tick = () => new Promise<void>((r) => (release = r))
    const first = d.backgrounds.selectBackground(video(1))
    const releaseFirst = release
    const second = d.backgrounds.selectBackground(video(2))
    release()
    releaseFirst()
    await Promise.all([first, second])
    expect(el.play).toHaveBeenCalledTimes(1)
    expect(d.state.backgroundVideo).toEqual({ url: 'v2.mp4', active: true })
    expect([el.muted, el.loop]).toEqual([true, true])
  })

  it('only an image background lends its reflection map, and only once an exhibit is shown', async () => {
    const d = createDisplay()
    await d.backgrounds.selectBackground(image(1, ' HDRIs/r.jpg '))
    expect(d.scene.setEnvironmentSources).not.toHaveBeenCalled()
    d.state.currentIndex = 0
    await d.backgrounds.syncEnvironment({ exhibitHdrPath: 'HDRIs/e.jpg', exhibitHdrRotation: 200 })
    expect(d.scene.setEnvironmentSources).toHaveBeenLastCalledWith({
      exhibitHdrPath: 'HDRIs/e.jpg',
      exhibitHdrRotation: 180,
      backgroundHdrPath: 'HDRIs/r.jpg',
    })
    d.setBackgroundVideo(asVideo(new FakeMedia()))
    await d.backgrounds.selectBackground(video(2))
    expect(d.scene.setEnvironmentSources).toHaveBeenLastCalledWith({ exhibitHdrPath: 'HDRIs/e.jpg', exhibitHdrRotation: 180, backgroundHdrPath: '' })
  })

  it('a demo exhibit shows black; a model exhibit gets the chosen picture back', async () => {
    const d = createDisplay()
    await d.backgrounds.selectBackground(image(1))
    d.state.currentType = 'demo_test'
    await d.backgrounds.applyBackground()
    expect(d.state.backgroundImage).toBe(BLACK_IMAGE)
    d.state.currentType = 'm3d'
    await d.backgrounds.applyBackground()
    expect(d.state.backgroundImage).toBe('img1.png')
  })

  it('a picture that fails to load gives the white one; the scene is told the media', async () => {
    const d = createDisplay()
    await d.backgrounds.selectBackground(image(1))
    d.backgrounds.onImageError()
    expect(d.state.backgroundImage).toBe(WHITE_BG_URL)
    await d.backgrounds.pushBackgroundMedia()
    expect(d.scene.setBackgroundMedia).toHaveBeenLastCalledWith({ type: 'image', src: WHITE_BG_URL })
  })

  it('in editor mode with the HDR display on the scene gets no background media', async () => {
    const d = createDisplay({ editor: '1', lockExhibitId: '3' })
    await d.backgrounds.syncEnvironmentBackground()
    expect(d.scene.setEnvironmentBackgroundVisible).toHaveBeenCalledWith(true)
    expect(d.scene.setBackgroundMedia).toHaveBeenLastCalledWith(null)
  })
})

// The cleaning itself runs against the real engine in the end-to-end test: the DOM stand-in here
// gives the sanitiser too little to keep elements.
describe('HtmlCssRenderer', () => {
  it('draws the fragment and its CSS in its own shadow root, without handlers, and follows changes', async () => {
    const w = mount(HtmlCssRenderer, {
      attachTo: document.body,
      props: { html: '<div class="h" onclick="x()">标题</div>', css: '.h { color: red }' },
    })
    const root = (w.element as HTMLElement).shadowRoot!
    const content = root.querySelector('.html-css-renderer-root')!
    expect(content.textContent).toBe('标题')
    expect(root.querySelector('script, [onclick]')).toBeNull()
    expect(root.querySelector('style')?.textContent).toMatch(/box-sizing: border-box;[\s\S]*\n\n\.h \{ color: red \}$/)
    expect(document.head.textContent).not.toContain('color: red')
    await w.setProps({ html: '新', css: '' })
    await nextTick()
    expect(content.textContent).toBe('新')
    w.unmount()
  })
})
