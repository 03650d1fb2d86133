// Card thumbnails of the asset picker and the asset library. Each list load takes a token; work of
// an older load is skipped before it starts and its late results are released, never stored. At
// most four thumbnails are made at a time, so thousands of cards do not start thousands of reads,
// renderings or video decoders at once.
import { getCurrentInstance, onBeforeUnmount, shallowReactive } from 'vue'
import type { AssetItem } from '../../api/types'
import { getImageBlobUrl, toAssetUrl } from '../../api/paths'
import { renderModelThumbnail } from '../../scene/renderModelThumbnail'
import { canRenderModelThumbnail } from '../../scene/thumbnailRules'
import { concurrencyLimit } from '../../shared/base'
import { captureVideoFrame } from '../../shared/exhibit-config/videoFrame'

export const MAX_THUMBNAIL_JOBS = 4

/** The picker shows stored previews; the library reads images from their bytes first. */
export type ThumbnailRules = 'picker' | 'library'

export type ThumbnailPlan = { kind: 'image-bytes' | 'asset-url' | 'model' | 'video'; path: string }

export function thumbnailPlan(asset: AssetItem, rules: ThumbnailRules): ThumbnailPlan | null {
  if (rules === 'library' && asset.asset_type === 'image' && asset.file_path) {
    return { kind: 'image-bytes', path: asset.preview_path || asset.file_path }
  }
  if (asset.preview_path) return { kind: 'asset-url', path: asset.preview_path }
  if (asset.asset_type === 'model' && asset.file_path && canRenderModelThumbnail(asset.file_path)) {
    return { kind: 'model', path: asset.file_path }
  }
  if (asset.asset_type === 'video' && asset.file_path) return { kind: 'video', path: asset.file_path }
  return null
}

const VIDEO_FRAME = {
  seekTo: (duration: number) => Math.min(1, 0.1 * duration),
  quality: 0.7,
  as: 'blob-url' as const,
  timeoutMs: 10_000,
  maxWidth: 320,
  errors: {
    noDocument: '无法截取视频帧',
    noContext: '无法截取视频帧',
    noBlob: '无法截取视频帧',
    loadFailed: '视频加载失败',
    timeout: '视频截帧超时',
  },
}

/** How each kind of thumbnail is made; tests hand in their own. */
export interface ThumbnailSources {
  imageBytes(path: string): Promise<string>
  assetUrl(path: string): Promise<string>
  model(path: string): Promise<string>
  videoFrame(path: string): Promise<string>
}

export const defaultThumbnailSources: ThumbnailSources = {
  async imageBytes(path) {
    const url = await getImageBlobUrl(path)
    // A failed read answers the path itself, which is no loadable image: leave the type icon.
    return url === path ? '' : url
  },
  assetUrl: (path) => toAssetUrl(path),
  model: (path) => renderModelThumbnail(path),
  videoFrame: async (path) => captureVideoFrame(await toAssetUrl(path), VIDEO_FRAME),
}

const KIND_SOURCE: Record<ThumbnailPlan['kind'], keyof ThumbnailSources> = {
  'image-bytes': 'imageBytes',
  'asset-url': 'assetUrl',
  model: 'model',
  video: 'videoFrame',
}

// One limit for every thumbnail on the page, whichever list asked for it.
const jobs = concurrencyLimit(MAX_THUMBNAIL_JOBS)

export function thumbnailJobsRunning(): number {
  return jobs.running()
}

function releaseUrl(url: string): void {
  if (url.startsWith('blob:')) URL.revokeObjectURL(url)
}

export interface AssetThumbnails {
  /** Asset id -> thumbnail URL, reactive. */
  readonly urls: Map<number, string>
  /** Releases the current thumbnails and starts those of a new list. */
  load(assets: readonly AssetItem[]): void
  /** Starts those of these assets that the current list has not started yet (cards coming into view). */
  want(assets: readonly AssetItem[]): void
  /** Drops every thumbnail (blob URLs revoked); work still running is released when it ends. */
  release(): void
  /** Releases everything for good: a list that arrives later starts nothing. */
  dispose(): void
}

function signal(): { fired: Promise<void>; fire(): void } {
  let fire = () => {}
  const fired = new Promise<void>((resolve) => (fire = resolve))
  return { fired, fire }
}

const STALE = Symbol('stale')

export function createAssetThumbnails(rules: ThumbnailRules, sources: ThumbnailSources = defaultThumbnailSources): AssetThumbnails {
  const urls = shallowReactive(new Map<number, string>())
  let token = 0
  let disposed = false
  // Fires when the current load goes stale: its running jobs give their slots up at once (a slow
  // rendering of the old list must not hold up the new one) and release their result later.
  let staled = signal()
  // Ids whose thumbnail the current list has started.
  const started = new Set<number>()

  function release(): void {
    token++
    started.clear()
    staled.fire()
    staled = signal()
    for (const url of urls.values()) releaseUrl(url)
    urls.clear()
  }

  async function make(id: number, plan: ThumbnailPlan, mine: number, stale: Promise<void>): Promise<void> {
    if (mine !== token) return
    const work = Promise.resolve()
      .then(() => sources[KIND_SOURCE[plan.kind]](plan.path))
      .then((url) => url || '')
    // A failed thumbnail leaves the card with its type icon.
    const url = await Promise.race([work.catch(() => ''), stale.then((): typeof STALE => STALE)])
    if (url === STALE) {
      work.then(
        (late) => late && releaseUrl(late),
        () => {},
      )
      return
    }
    if (!url) return
    if (mine !== token) return releaseUrl(url)
    const old = urls.get(id)
    if (old && old !== url) releaseUrl(old)
    urls.set(id, url)
  }

  function want(assets: readonly AssetItem[]): void {
    if (disposed) return
    const mine = token
    const stale = staled.fired
    for (const asset of assets) {
      if (started.has(asset.id)) continue
      started.add(asset.id)
      const plan = thumbnailPlan(asset, rules)
      if (plan) void jobs(() => make(asset.id, plan, mine, stale))
    }
  }

  function load(assets: readonly AssetItem[]): void {
    release()
    want(assets)
  }

  function dispose(): void {
    disposed = true
    release()
  }

  return { urls, load, want, release, dispose }
}

/** The thumbnails of a component: released when it is unmounted. */
export function useAssetThumbnails(rules: ThumbnailRules, sources?: ThumbnailSources): AssetThumbnails {
  const thumbnails = createAssetThumbnails(rules, sources)
  if (getCurrentInstance()) onBeforeUnmount(() => thumbnails.dispose())
  return thumbnails
}
