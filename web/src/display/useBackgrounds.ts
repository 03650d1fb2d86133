// The picture behind the scene (an image, a looping video or the built-in white one), what the
// scene is told about it, and the environment sources of the shown exhibit.
import { getBackgrounds } from '../api/catalogue'
import { getVideoBlobUrl, toAssetUrl } from '../api/paths'
import type { BackgroundItem } from '../api/types'
import { captureVideoFrame, DEFAULT_HDR_MAP } from '../shared/exhibit-config'
import {
  BLACK_IMAGE,
  WHITE_BG_URL,
  backgroundKey,
  backgroundList,
  backgroundThumbnailSeek,
  defaultBackgroundOf,
  reflectionMapOf,
  sideMenuBackgroundItem,
  whiteBackground,
  type BackgroundEntry,
} from './backgrounds'
import type { SideMenuItem } from './navigation'
import type { DisplayContext } from './state'

const urlOf = async (path: string | null | undefined) => (path ? toAssetUrl(path).catch(() => '') : '')
const isObjectUrl = (url: string) => url.startsWith('blob:')

export function useBackgrounds(ctx: DisplayContext, videoElement: () => HTMLVideoElement | null) {
  const { state } = ctx
  let videoToken = 0
  let videoObjectUrl = ''

  function releaseObjectUrl(): void {
    if (videoObjectUrl) URL.revokeObjectURL(videoObjectUrl)
    videoObjectUrl = ''
  }

  async function loadList(): Promise<BackgroundEntry[]> {
    const records: BackgroundItem[] = state.editorMode ? [] : await getBackgrounds()
    const entries = await Promise.all(
      records.map(async (r) => ({
        id: r.id ?? null,
        projectName: r.name,
        preview: await urlOf(r.preview_path || (r.item_type === 'img' ? r.src_path : '')),
        src: await urlOf(r.src_path),
        type: r.item_type,
        preview_path: r.preview_path,
        src_path: r.src_path,
        reflection_hdri_path: r.reflection_hdri_path ?? '',
      })),
    )
    state.backgrounds = backgroundList(entries)
    return state.backgrounds
  }

  // Background videos stream from their URL; reading the whole file is the fallback when no URL
  // can be made.
  async function videoSourceOf(e: BackgroundEntry): Promise<string> {
    if (e.src) return e.src
    if (!e.src_path) return ''
    return getVideoBlobUrl(e.src_path)
  }

  async function thumbnailOf(e: BackgroundEntry): Promise<string> {
    if (e.preview) return e.preview
    if (e.type !== 'video' || !(e.src_path || e.src)) return ''
    const source = await videoSourceOf(e)
    try {
      if (!source) throw new Error(`视频缩略图生成失败: ${e.src_path || e.src}`)
      const failed = `视频缩略图生成失败: ${source}`
      return await captureVideoFrame(source, {
        seekTo: backgroundThumbnailSeek,
        quality: 0.72,
        as: 'data-url',
        timeoutMs: 10000,
        errors: { noDocument: failed, noContext: failed, noBlob: failed, loadFailed: failed, timeout: failed },
      })
    } catch (error) {
      console.warn('[gpu_mode] 背景视频缩略图生成失败:', e.projectName, error)
      return ''
    } finally {
      if (isObjectUrl(source) && source !== e.src) URL.revokeObjectURL(source)
    }
  }

  async function buildSideMenuItems(): Promise<SideMenuItem[]> {
    const items = await Promise.all(state.backgrounds.map(async (e) => sideMenuBackgroundItem(e, await thumbnailOf(e))))
    state.backgroundItems = items
    return items
  }

  async function playVideo(e: BackgroundEntry): Promise<void> {
    let source = e.src
    if (!source && e.src_path) {
      source = await getVideoBlobUrl(e.src_path)
      if (isObjectUrl(source) && source !== videoObjectUrl) {
        releaseObjectUrl()
        videoObjectUrl = source
      }
    } else releaseObjectUrl()
    if (!source) return stopVideo()
    const token = ++videoToken
    state.backgroundVideo.url = source
    state.backgroundVideo.active = true
    await ctx.tick()
    const el = videoElement()
    if (!el || token !== videoToken) return
    el.muted = true
    el.loop = true
    el.playsInline = true
    el.autoplay = true
    el.pause()
    try {
      el.currentTime = 0
    } catch {
      /* nothing loaded yet */
    }
    el.load()
    try {
      await el.play()
    } catch (error) {
      if (token === videoToken) console.warn('[gpu_mode] 背景视频播放失败:', error)
    }
  }

  function stopVideo(clear = true): void {
    videoToken++
    state.backgroundVideo.active = false
    const el = videoElement()
    if (el) {
      el.pause()
      try {
        el.currentTime = 0
      } catch {
        /* nothing loaded */
      }
      if (clear) {
        el.removeAttribute('src')
        el.load()
      }
    }
    if (clear) {
      releaseObjectUrl()
      state.backgroundVideo.url = ''
    }
  }

  async function applyBackground(): Promise<void> {
    if (state.currentType === 'demo_test') {
      stopVideo()
      state.backgroundImage = BLACK_IMAGE
      return
    }
    const e = state.selectedBackground ?? whiteBackground()
    if (e.type === 'video') {
      if (e.src || e.src_path) return playVideo(e)
      stopVideo()
      state.backgroundImage = WHITE_BG_URL
      return
    }
    stopVideo()
    state.backgroundImage = e.src || WHITE_BG_URL
  }

  async function syncEnvironment(sources: { exhibitHdrPath?: string; exhibitHdrRotation?: number } = {}): Promise<void> {
    const scene = ctx.scene
    if (!scene || typeof scene.setEnvironmentSources !== 'function') return
    if (!state.editorMode && state.currentIndex < 0) return
    const path = String(sources.exhibitHdrPath || state.hdrMap || DEFAULT_HDR_MAP).trim() || DEFAULT_HDR_MAP
    const r = Number(sources.exhibitHdrRotation)
    const rotation = sources.exhibitHdrRotation !== undefined && Number.isFinite(r) ? Math.round(Math.min(180, Math.max(-180, r))) : state.hdrRotation
    state.hdrMap = path
    state.hdrRotation = rotation
    const reflection = reflectionMapOf(state.selectedBackground)
    await scene.setEnvironmentSources({ exhibitHdrPath: path, exhibitHdrRotation: rotation, backgroundHdrPath: reflection })
    if (reflection) console.log('[gpu_mode] 背景反射 HDR 已同步:', debugState())
  }

  async function selectBackground(entry: BackgroundEntry | null | undefined): Promise<void> {
    state.selectedBackground = entry ?? whiteBackground()
    await applyBackground()
    try {
      await syncEnvironment()
    } catch (error) {
      console.warn('[gpu_mode] 背景反射环境同步失败:', error)
    }
  }

  /** A background chosen in the side menu, by its item's value. */
  function chooseFromMenu(item: SideMenuItem): Promise<void> {
    ctx.parts.loop?.interrupt()
    return selectBackground(state.backgrounds.find((e) => backgroundKey(e) === item?.value) ?? whiteBackground())
  }

  function selectDefault(storedId: string): Promise<void> {
    return selectBackground(defaultBackgroundOf(state.backgrounds, storedId))
  }

  async function pushBackgroundMedia(): Promise<void> {
    const scene = ctx.scene
    if (!scene || typeof scene.setBackgroundMedia !== 'function') return
    if (state.editorMode && state.hdrDisplay) return void (await scene.setBackgroundMedia(null))
    const el = videoElement()
    if (state.backgroundVideo.active && state.backgroundVideo.url && el) {
      await scene.setBackgroundMedia({ type: 'video', src: state.backgroundVideo.url, element: el })
    } else await scene.setBackgroundMedia({ type: 'image', src: state.backgroundImage || WHITE_BG_URL })
  }

  function syncEnvironmentBackground(): Promise<void> {
    ctx.scene?.setEnvironmentBackgroundVisible(state.editorMode && state.hdrDisplay)
    return pushBackgroundMedia()
  }

  function onImageError(): void {
    if (state.backgroundImage === WHITE_BG_URL) return
    console.warn('[gpu_mode] 背景图片加载失败，已切换到内置白底:', state.backgroundImage)
    state.backgroundImage = WHITE_BG_URL
  }

  function onVideoError(): void {
    if (!state.backgroundVideo.active || !state.backgroundVideo.url) return
    console.warn('[gpu_mode] 背景视频加载失败，已切换到内置白底:', state.backgroundVideo.url)
    stopVideo()
    state.backgroundImage = WHITE_BG_URL
  }

  function debugState() {
    const bg = state.selectedBackground
    return {
      currentExhibitIndex: state.currentIndex,
      currentExhibitType: state.currentType,
      currentExhibitHdrMap: state.hdrMap,
      currentExhibitHdrRotation: state.hdrRotation,
      selectedBackgroundKey: backgroundKey(bg),
      selectedBackgroundType: bg?.type ?? '',
      selectedBackgroundReflectionHdriPath: reflectionMapOf(bg),
      threeSceneState: ctx.scene?.getEnvironmentDebugState?.() ?? null,
    }
  }

  return {
    loadList,
    buildSideMenuItems,
    selectBackground,
    selectDefault,
    chooseFromMenu,
    applyBackground,
    syncEnvironment,
    pushBackgroundMedia,
    syncEnvironmentBackground,
    stopVideo,
    onImageError,
    onVideoError,
    debugState,
  }
}

export type Backgrounds = ReturnType<typeof useBackgrounds>
