// The page's background image or video as the WebGPU scene draws it: a plane in front of the
// camera sized to cover the view, and the readiness wait of a video element.

export const VIDEO_FAILED = '背景视频加载失败'
export const VIDEO_TIMEOUT = '背景视频加载超时'
export const VIDEO_READY_TIMEOUT_MS = 10000

// HTMLMediaElement.HAVE_CURRENT_DATA, spelled out so that this also runs without a DOM.
const HAVE_CURRENT_DATA = 2

export interface ViewForFit {
  fov: number
  aspect: number
  far: number
}

export interface PlaneFit {
  distance: number
  width: number
  height: number
}

// Cover fit: the media fills the whole view and is cropped on the longer side.
export function fitBackgroundPlane(view: ViewForFit, mediaAspect: number): PlaneFit {
  const distance = Math.min(Math.max(0.88 * view.far, 10), 120)
  const h = 2 * Math.tan((view.fov * Math.PI) / 180 / 2) * distance
  const w = h * view.aspect
  const m = Number.isFinite(mediaAspect) && mediaAspect > 0 ? mediaAspect : 1
  return m > w / h ? { distance, width: h * m, height: h } : { distance, width: w, height: w / m }
}

type Sized = { width?: number; height?: number; videoWidth?: number; videoHeight?: number } | null | undefined

export function mediaAspect(source: Sized): number {
  if (!source) return 1
  const w = source.videoWidth || source.width || 0
  const h = source.videoHeight || source.height || 0
  return w > 0 && h > 0 ? w / h : 1
}

export interface VideoLike extends EventTarget {
  readyState: number
  videoWidth: number
  videoHeight: number
  currentSrc?: string
  getAttribute?: (name: string) => string | null
}

export function isVideoReady(video: VideoLike): boolean {
  return video.readyState >= HAVE_CURRENT_DATA && video.videoWidth > 0 && video.videoHeight > 0
}

export function videoMediaKey(src: string | undefined, video: VideoLike): string {
  const source = (src || video.currentSrc || video.getAttribute?.('src') || '').trim()
  return `video:${source}:${video.videoWidth}x${video.videoHeight}`
}

const READY_EVENTS = ['loadedmetadata', 'loadeddata', 'canplay', 'playing', 'resize']

// Resolves once the element has a frame to show; rejects on its error event or after the timeout.
export function waitForVideoReady(video: VideoLike, timeoutMs = VIDEO_READY_TIMEOUT_MS): Promise<void> {
  if (isVideoReady(video)) return Promise.resolve()
  return new Promise((resolve, reject) => {
    const finish = (error?: Error) => {
      clearTimeout(timer)
      for (const type of READY_EVENTS) video.removeEventListener(type, check)
      video.removeEventListener('error', failed)
      if (error) reject(error)
      else resolve()
    }
    const check = () => {
      if (isVideoReady(video)) finish()
    }
    const failed = () => finish(new Error(VIDEO_FAILED))
    const timer = setTimeout(() => finish(new Error(VIDEO_TIMEOUT)), timeoutMs)
    for (const type of READY_EVENTS) video.addEventListener(type, check)
    video.addEventListener('error', failed)
  })
}
