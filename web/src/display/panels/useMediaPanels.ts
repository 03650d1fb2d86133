// The media panels around the exhibit: the gallery, the introduction with the page's one audio
// player, the contact panel, the background music and the header image.
import { getImageBlobUrl, toAssetUrl } from '../../api/paths'
import type { DisplayContext, GalleryItem } from '../state'
import { introContent, musicVolume, normalizeGalleryItem } from './rules'

export interface MediaEnvironment {
  makeAudio(): HTMLAudioElement
  /** Resolves when the image at the URL has loaded, rejects when it cannot. */
  preloadImage(url: string): Promise<void>
}

export const browserMedia: MediaEnvironment = {
  makeAudio: () => new Audio(),
  preloadImage: (url) =>
    new Promise((resolve, reject) => {
      const img = new Image()
      img.onload = () => resolve()
      img.onerror = () => reject(new Error(`图片预加载失败: ${url}`))
      img.src = url
    }),
}

const isBlob = (url: string) => url.startsWith('blob:')
const release = (url: string) => {
  if (url && isBlob(url)) URL.revokeObjectURL(url)
}

export function useMediaPanels(ctx: DisplayContext, env: MediaEnvironment = browserMedia) {
  const { state } = ctx
  let audio: HTMLAudioElement | null = null
  let tag = ''
  let music: HTMLAudioElement | null = null
  let musicFrom = ''
  let galleryBlobs: string[] = []
  let galleryToken = 0
  const images = { contact: '', header: '' }
  const interrupt = () => ctx.parts.loop?.interrupt()

  // Gallery.
  function releaseGallery(): void {
    for (const url of galleryBlobs) release(url)
    galleryBlobs = []
  }

  async function resolveGalleryItems(list: unknown): Promise<GalleryItem[]> {
    const items = (Array.isArray(list) ? list : []).map(normalizeGalleryItem).filter((i) => i !== null)
    const resolved = await Promise.all(
      items.map(async (item): Promise<GalleryItem | null> => {
        try {
          return { ...item, src: await toAssetUrl(item.path) }
        } catch (error) {
          if (item.type === 'image') return { ...item, src: await getImageBlobUrl(item.path) }
          console.warn('[gpu_mode] 多媒体地址解析失败:', item.path, error)
          return null
        }
      }),
    )
    return resolved.filter((i) => i !== null)
  }

  /** Replaces the gallery (blob URLs of the old one are released); a newer call or switch wins. */
  async function setGallery(list: unknown, live: () => boolean = () => true): Promise<void> {
    const token = ++galleryToken
    const items = await resolveGalleryItems(list)
    const blobs = items.map((i) => i.src).filter(isBlob)
    if (token !== galleryToken || !live()) return void blobs.forEach(release)
    releaseGallery()
    galleryBlobs = blobs
    state.gallery.items = items
    state.gallery.index = 0
  }

  function clearGallery(): void {
    galleryToken++
    state.gallery.show = false
    state.gallery.items = []
    state.gallery.index = 0
    releaseGallery()
  }

  function openGallery(index = 0): void {
    interrupt()
    const n = state.gallery.items.length
    if (!n) return
    state.gallery.index = Math.min(n - 1, Math.max(0, Math.trunc(Number(index)) || 0))
    state.gallery.show = true
  }

  const step = (by: number) => {
    const n = state.gallery.items.length
    if (n) state.gallery.index = (((state.gallery.index + by) % n) + n) % n
  }

  // The one audio player of the introduction and the focus audio.
  function stopAudio(): void {
    if (audio) {
      audio.pause()
      audio.currentTime = 0
    }
    audio = null
    tag = ''
  }

  async function playAudio(url: string, loop: boolean, withTag = ''): Promise<void> {
    stopAudio()
    if (!url) return
    const el = env.makeAudio()
    el.src = url
    el.loop = loop
    audio = el
    tag = withTag
    el.addEventListener('ended', () => {
      if (audio === el) {
        audio = null
        tag = ''
      }
    })
    try {
      await el.play()
    } catch (error) {
      console.error('[Audio] 播放失败:', error)
    }
  }

  function resetIntroductionText(): void {
    state.intro.text = state.description
  }

  /** Hides the introduction, stops its (or the focus) audio and puts the description back. */
  function hideIntroduction(): void {
    state.intro.visible = false
    stopAudio()
    resetIntroductionText()
  }

  async function toggleIntroduction(): Promise<void> {
    interrupt()
    const { text, audio: path, loop } = introContent({ config: state.intro.config, description: state.description })
    if (state.intro.visible || (!text && !path)) return hideIntroduction()
    state.intro.text = text
    state.intro.visible = !!text
    if (path) await playAudio(await toAssetUrl(path), loop)
    else stopAudio()
  }

  // Contact and header images: loaded once per visit through a blob URL of the file.
  async function loadImage(kind: 'contact' | 'header', path: string): Promise<void> {
    const texts =
      kind === 'contact'
        ? { none: '[gpu_mode] 未设置联系我们图片，已隐藏', ok: '[gpu_mode] 联系我们图片已加载:', bad: '[gpu_mode] 联系我们图片不可用，已隐藏:' }
        : { none: '[gpu_mode] 未设置抬头图像，已隐藏', ok: '[gpu_mode] 抬头图像已加载:', bad: '[gpu_mode] 抬头图像不可用，已隐藏:' }
    const hide = () => {
      release(images[kind])
      images[kind] = ''
      if (kind === 'contact') Object.assign(state.contact, { url: '', open: false })
      else Object.assign(state.headerImage, { url: '', shown: false })
    }
    if (!path.trim()) {
      console.log(texts.none)
      return hide()
    }
    let url = ''
    try {
      url = await getImageBlobUrl(path)
      await env.preloadImage(url)
    } catch (error) {
      console.warn(texts.bad, path, error)
      if (url !== images[kind]) release(url)
      return hide()
    }
    if (isBlob(url)) {
      if (images[kind] && images[kind] !== url) release(images[kind])
      images[kind] = url
    }
    if (kind === 'contact') state.contact.url = url
    else Object.assign(state.headerImage, { url, shown: true })
    console.log(texts.ok, path)
  }

  function onHeaderError(): void {
    console.warn('[gpu_mode] 抬头图像加载失败，已隐藏')
    release(images.header)
    images.header = ''
    Object.assign(state.headerImage, { url: '', shown: false })
  }

  function toggleContact(): void {
    if (!state.contact.url) return void (state.contact.open = false)
    interrupt()
    state.contact.open = !state.contact.open
  }

  async function toggleBackgroundMusic(): Promise<void> {
    const path = state.music.path
    if (!path) return void (state.music.playing = false)
    music ??= env.makeAudio()
    music.loop = true
    music.volume = musicVolume(state.music.volume)
    if (musicFrom !== path || !music.src) {
      music.pause()
      state.music.playing = false
      music.currentTime = 0
      music.src = await toAssetUrl(path)
      musicFrom = path
    }
    if (!music.paused) {
      music.pause()
      state.music.playing = false
      return
    }
    stopAudio()
    try {
      await music.play()
      state.music.playing = true
    } catch (error) {
      state.music.playing = false
      console.error('[gpu_mode] 背景音乐播放失败:', error)
    }
  }

  /** An exhibit switch or the catalogue: introduction hidden, audio stopped, gallery emptied. */
  function reset(): void {
    state.intro.visible = false
    stopAudio()
    clearGallery()
  }

  function dispose(): void {
    reset()
    music?.pause()
    if (music) music.src = ''
    music = null
    musicFrom = ''
    state.music.playing = false
    release(images.contact)
    release(images.header)
    images.contact = images.header = ''
  }

  return {
    resolveGalleryItems,
    setGallery,
    clearGallery,
    openGallery,
    closeGallery: () => void (state.gallery.show = false),
    nextGalleryItem: () => step(1),
    prevGalleryItem: () => step(-1),
    playAudio,
    stopAudio,
    audioTag: () => tag,
    resetIntroductionText,
    hideIntroduction,
    toggleIntroduction,
    loadContactImage: (path: string) => loadImage('contact', path),
    loadHeaderImage: (path: string) => loadImage('header', path),
    onHeaderError,
    toggleContact,
    toggleBackgroundMusic,
    reset,
    dispose,
  }
}

export type MediaPanels = ReturnType<typeof useMediaPanels>
