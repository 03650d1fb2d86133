// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createDisplay } from '../../support/fakeDisplay'
import { introContent, musicVolume, normalizeGalleryItem } from '../../../src/display/panels/rules'

// Paths under "bad/" have no URL; images among them fall back to a blob of the file.
vi.mock('../../../src/api/paths', async (original) => {
  const real = await original<typeof import('../../../src/api/paths')>()
  return {
    ...real,
    toAssetUrl: vi.fn(async (path: string) => {
      if (path.startsWith('bad/')) throw new Error(`no url for ${path}`)
      return path ? `asset://localhost/${path}` : path
    }),
    getImageBlobUrl: vi.fn(async (path: string) => {
      if (path.includes('missing')) return path
      return `blob:fake/${path}`
    }),
  }
})

let revoked: string[] = []
beforeEach(() => {
  revoked = []
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url))
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('gallery', () => {
  it.each([
    ['a.MP4', { id: 'media-0', path: 'a.MP4', type: 'video', viewerPos: { y: '0px' } }],
    [
      { path: 'b.png', _draftId: 'd1', viewerPos: { y: 12 } },
      { id: 'd1', path: 'b.png', type: 'image', viewerPos: { y: '12px' } },
    ],
    [
      { path: 'c.png', type: 'video' },
      { id: 'media-0', path: 'c.png', type: 'video', viewerPos: { y: '0px' } },
    ],
    [{ path: '' }, null],
    [7, null],
  ])('normalises %o', (value, item) => {
    expect(normalizeGalleryItem(value, 0)).toEqual(item)
  })

  it('drops unresolved videos, falls back to blobs for images and releases them when replaced', async () => {
    const d = createDisplay()
    await d.media.setGallery(['ok.mp4', 'bad/v.mp4', 'bad/i.png', { path: 'bad/missing.png' }])
    expect(d.state.gallery.items.map((i) => [i.path, i.src])).toEqual([
      ['ok.mp4', 'asset://localhost/ok.mp4'],
      ['bad/i.png', 'blob:fake/bad/i.png'],
      ['bad/missing.png', 'bad/missing.png'],
    ])
    expect(console.warn).toHaveBeenCalledWith('[gpu_mode] 多媒体地址解析失败:', 'bad/v.mp4', expect.any(Error))
    await d.media.setGallery(['x.png'])
    expect(revoked).toEqual(['blob:fake/bad/i.png'])
    await d.media.setGallery(['bad/j.png'])
    d.media.clearGallery()
    expect(revoked).toEqual(['blob:fake/bad/i.png', 'blob:fake/bad/j.png'])
    expect(d.state.gallery.items).toEqual([])
  })

  it('opens clamped and steps with wrap-around', async () => {
    const d = createDisplay()
    d.media.openGallery(0)
    expect(d.state.gallery.show).toBe(false)
    await d.media.setGallery(['a.png', 'b.png', 'c.png'])
    d.media.openGallery(9)
    expect([d.state.gallery.show, d.state.gallery.index]).toEqual([true, 2])
    d.media.nextGalleryItem()
    expect(d.state.gallery.index).toBe(0)
    d.media.prevGalleryItem()
    expect(d.state.gallery.index).toBe(2)
  })
})

describe('introduction', () => {
  it.each([
    ['text from the configuration', { text: ' 文字 ', audio: '' }, '说明', { visible: true, text: '文字' }, 0],
    ['audio without text or description', { text: '', audio: 'a.mp3' }, '', { visible: false, text: '' }, 1],
    ['only a description', null, '说明', { visible: true, text: '说明' }, 0],
    ['nothing', null, '', { visible: false, text: '' }, 0],
  ])('%s', async (_name, config, description, intro, played) => {
    const d = createDisplay()
    d.state.intro.config = config
    d.state.description = description
    await d.media.toggleIntroduction()
    expect(d.state.intro).toMatchObject(intro)
    expect(d.audio.control.made.length).toBe(played)
  })

  it('audio without text restarts on each toggle; "loop" repeats; hiding stops it', async () => {
    const d = createDisplay()
    d.state.intro.config = { text: '', audio: 'a.mp3', mode: 'loop' }
    await d.media.toggleIntroduction()
    await d.media.toggleIntroduction()
    const [first, second] = d.audio.control.made
    expect([first.paused, second.paused, second.loop]).toEqual([true, false, true])
    d.state.intro.config = { text: 't', audio: 'a.mp3' }
    await d.media.toggleIntroduction()
    await d.media.toggleIntroduction()
    expect(d.audio.control.made.at(-1)!.paused).toBe(true)
    expect(d.state.intro.visible).toBe(false)
  })

  it('reads text and audio trimmed, the description as fallback', () => {
    expect(introContent({ config: { text: '  ', audio: ' b.mp3 ', mode: 'loop' }, description: 'd' })).toEqual({
      text: 'd',
      audio: 'b.mp3',
      loop: true,
    })
  })
})

describe('background music', () => {
  it.each([
    [20, 0.2],
    [0.5, 0.5],
    [1, 1],
    [150, 1],
    ['abc', 0.2],
    [-5, 0],
  ])('volume %s plays at %s', (value, volume) => {
    expect(musicVolume(value)).toBe(volume)
  })

  it('toggles, stops the introduction audio and logs a failed start', async () => {
    const d = createDisplay()
    await d.media.toggleBackgroundMusic()
    expect(d.audio.control.made).toHaveLength(0)
    d.state.music.path = 'm.mp3'
    d.state.music.volume = 20
    await d.media.playAudio('asset://i.mp3', false)
    await d.media.toggleBackgroundMusic()
    const [intro, music] = d.audio.control.made
    expect([intro.paused, music.paused, music.volume, music.loop, d.state.music.playing]).toEqual([true, false, 0.2, true, true])
    await d.media.toggleBackgroundMusic()
    expect([music.paused, d.state.music.playing]).toEqual([true, false])
    d.audio.control.failing = new Error('denied')
    await d.media.toggleBackgroundMusic()
    expect(d.state.music.playing).toBe(false)
    expect(console.error).toHaveBeenCalledWith('[gpu_mode] 背景音乐播放失败:', expect.any(Error))
  })
})

describe('contact and header images', () => {
  it('a blank contact path hides the panel; a loaded one toggles', async () => {
    const d = createDisplay()
    await d.media.loadContactImage('  ')
    expect(console.log).toHaveBeenCalledWith('[gpu_mode] 未设置联系我们图片，已隐藏')
    d.media.toggleContact()
    expect(d.state.contact.open).toBe(false)
    await d.media.loadContactImage('c.png')
    d.media.toggleContact()
    expect(d.state.contact).toMatchObject({ url: 'blob:fake/c.png', open: true })
  })

  it('an image that does not load hides the header and releases its blob', async () => {
    const d = createDisplay()
    d.audio.failingImages.add('blob:fake/h2.png')
    await d.media.loadHeaderImage('h.png')
    expect(d.state.headerImage).toEqual({ url: 'blob:fake/h.png', shown: true })
    await d.media.loadHeaderImage('h2.png')
    expect(console.warn).toHaveBeenCalledWith('[gpu_mode] 抬头图像不可用，已隐藏:', 'h2.png', expect.any(Error))
    expect(d.state.headerImage).toEqual({ url: '', shown: false })
    expect(revoked).toEqual(['blob:fake/h2.png', 'blob:fake/h.png'])
    await d.media.loadHeaderImage('h3.png')
    d.media.onHeaderError()
    expect(console.warn).toHaveBeenCalledWith('[gpu_mode] 抬头图像加载失败，已隐藏')
    expect(revoked.at(-1)).toBe('blob:fake/h3.png')
  })
})
