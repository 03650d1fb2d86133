// The draft's gallery: the media list of the configuration and, per path, the playback URL and
// the thumbnail it shows; entries whose path left the list are released.
import { getImageBlobUrl, toAssetUrl } from '../../api/paths'
import { normalizeMediaItem, type ExhibitImage } from './config'
import type { DraftState } from './draftRows'
import { captureVideoFrame } from './videoFrame'

const GALLERY_THUMBNAIL = {
  seekTo: (duration: number) => Math.min(1, 0.1 * duration),
  quality: 0.75,
  as: 'blob-url' as const,
  timeoutMs: 10000,
  errors: {
    noDocument: '当前环境不支持视频缩略图生成',
    noContext: '无法创建视频缩略图上下文',
    noBlob: '视频缩略图生成失败',
    loadFailed: '视频加载失败',
    timeout: '视频缩略图生成超时',
  },
}

const isBlobUrl = (url: string) => url.startsWith('blob:')

export function draftMedia(state: DraftState, exhibitId: number) {
  let mediaCounter = 1
  const nextMediaId = () => `media-${exhibitId}-${mediaCounter++}`
  const assetUrls = new Map<string, string>()
  const previews = new Map<string, string>()

  // Gallery URLs: playback URL per path, thumbnail per path; stale entries are released.
  async function resolveMediaUrls(): Promise<void> {
    const list = (Array.isArray(state.config.im) ? state.config.im : []) as ExhibitImage[]
    const used = new Set(list.map((m) => m.path).filter(Boolean))
    for (const path of [...assetUrls.keys()]) if (!used.has(path)) assetUrls.delete(path)
    for (const [path, url] of [...previews]) {
      if (used.has(path)) continue
      if (isBlobUrl(url)) URL.revokeObjectURL(url)
      previews.delete(path)
    }
    await Promise.all(list.filter((m) => m.path).map((m) => resolveOne(m.path, m.type)))
  }

  async function resolveOne(path: string, type: string): Promise<void> {
    let url = assetUrls.get(path)
    if (!url) {
      try {
        url = await toAssetUrl(path)
      } catch (error) {
        if (type !== 'image') {
          console.warn('解析多媒体预览失败:', path, error)
          return
        }
        url = await getImageBlobUrl(path)
      }
      if (!url) return
      assetUrls.set(path, url)
    }
    if (type === 'image') {
      const held = previews.get(path)
      if (held && held !== url && isBlobUrl(held)) URL.revokeObjectURL(held)
      previews.set(path, url)
    } else if (!previews.has(path)) {
      try {
        const thumb = await captureVideoFrame(url, GALLERY_THUMBNAIL)
        if (previews.has(path) || !assetUrls.has(path)) {
          if (isBlobUrl(thumb)) URL.revokeObjectURL(thumb)
        } else previews.set(path, thumb)
      } catch (error) {
        console.warn('生成视频缩略图失败:', path, error)
      }
    }
  }

  const media = () => (Array.isArray(state.config.im) ? (state.config.im as ExhibitImage[]) : [])

  function addMedia(value: unknown): void {
    if (!value) return
    const item = normalizeMediaItem(value, nextMediaId)
    if (!item) return
    if (!Array.isArray(state.config.im)) state.config.im = []
    ;(state.config.im as ExhibitImage[]).push(item)
    void resolveMediaUrls()
  }

  function removeMedia(index: number): void {
    media().splice(index, 1)
    void resolveMediaUrls()
  }

  function moveMedia(index: number, step: number): void {
    const list = media()
    const to = index + step
    if (index < 0 || index >= list.length || to < 0 || to >= list.length) return
    const [item] = list.splice(index, 1)
    list.splice(to, 0, item)
  }

  return {
    nextMediaId,
    resolveMediaUrls,
    getMediaPreviewUrl: (item: { path?: string } | null) => (item?.path && previews.get(item.path)) || '',
    getMediaAssetUrl: (item: { path?: string } | null) => (item?.path && assetUrls.get(item.path)) || '',
    getMediaByDraftId: (id: string) => media().find((m) => m._draftId === id) ?? null,
    findMediaIndexByDraftId: (id: string) => media().findIndex((m) => m._draftId === id),
    addMedia,
    removeMedia,
    moveMedia,
  }
}
