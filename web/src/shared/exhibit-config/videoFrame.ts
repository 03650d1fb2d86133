// One still frame of a video as a JPEG: used for background thumbnails and gallery previews.
// At most two videos decode for thumbnails at a time, so a long list does not start dozens of
// media pipelines at once.
import { concurrencyLimit } from '../base'

export interface VideoFrameErrors {
  noDocument: string
  noContext: string
  noBlob: string
  loadFailed: string
  timeout: string
}

export interface VideoFrameOptions {
  /** Seconds to seek to, from the duration (0 when the video reports none). */
  seekTo(duration: number): number
  quality: number
  /** A data: URL, or a blob: URL that the caller owns. */
  as: 'data-url' | 'blob-url'
  timeoutMs?: number
  maxWidth?: number
  errors: VideoFrameErrors
}

const slot = concurrencyLimit(2)

/** Canvas size for a frame: at most `maxWidth` wide, the video's aspect kept, at least 1 x 1. */
export function frameSize(videoWidth: number, videoHeight: number, maxWidth = 320): { width: number; height: number } {
  const vw = videoWidth > 0 ? videoWidth : maxWidth
  const vh = videoHeight > 0 ? videoHeight : 180
  const width = Math.max(1, Math.min(vw, maxWidth))
  return { width, height: Math.max(1, Math.round((width * vh) / Math.max(vw, 1))) }
}

function releaseVideo(video: HTMLVideoElement): void {
  try {
    video.pause()
    video.removeAttribute('src')
    video.load()
  } catch {
    /* already gone */
  }
}

function capture(url: string, o: VideoFrameOptions): Promise<string> {
  if (typeof document === 'undefined') return Promise.reject(new Error(o.errors.noDocument))
  const video = document.createElement('video')
  video.crossOrigin = 'anonymous'
  video.muted = true
  video.preload = 'metadata'
  video.playsInline = true
  return new Promise<string>((resolve, reject) => {
    let settled = false
    const finish = (error: Error | null, value = '') => {
      if (settled) return
      settled = true
      clearTimeout(timer)
      video.onloadeddata = video.onseeked = video.onerror = null
      releaseVideo(video)
      if (error) reject(error)
      else resolve(value)
    }
    const timer = setTimeout(() => finish(new Error(o.errors.timeout)), o.timeoutMs ?? 10000)
    video.onerror = () => finish(new Error(o.errors.loadFailed))
    video.onloadeddata = () => {
      const d = Number.isFinite(video.duration) && video.duration > 0 ? video.duration : 0
      try {
        video.currentTime = o.seekTo(d)
      } catch {
        finish(new Error(o.errors.loadFailed))
      }
    }
    video.onseeked = () => {
      const { width, height } = frameSize(video.videoWidth, video.videoHeight, o.maxWidth)
      const canvas = document.createElement('canvas')
      canvas.width = width
      canvas.height = height
      const context = canvas.getContext('2d')
      if (!context) return finish(new Error(o.errors.noContext))
      try {
        context.drawImage(video, 0, 0, width, height)
        if (o.as === 'data-url') return finish(null, canvas.toDataURL('image/jpeg', o.quality))
        canvas.toBlob((blob) => (blob ? finish(null, URL.createObjectURL(blob)) : finish(new Error(o.errors.noBlob))), 'image/jpeg', o.quality)
      } catch {
        finish(new Error(o.errors.noBlob))
      }
    }
    video.src = url
    video.load()
  })
}

export function captureVideoFrame(url: string, options: VideoFrameOptions): Promise<string> {
  return slot(() => capture(url, options))
}
