// Rules of the display page's media panels: gallery items, the background-music volume and what
// the introduction toggle shows.
import { clamp, isObject } from '../../shared/base'
import { mediaKindOf, normalizeCssLength } from '../../shared/exhibit-config'
import type { GalleryItem } from '../state'

/** A gallery element by its position: a bare path or an object with a path; anything else drops. */
export function normalizeGalleryItem(value: unknown, i: number): Omit<GalleryItem, 'src'> | null {
  if (typeof value === 'string') {
    if (!value) return null
    return { id: `media-${i}`, path: value, type: mediaKindOf(value), viewerPos: { y: '0px' } }
  }
  if (!isObject(value) || typeof value.path !== 'string' || !value.path) return null
  const path = value.path
  const id = typeof value._draftId === 'string' && value._draftId ? value._draftId : `media-${i}`
  const type = value.type === 'video' || mediaKindOf(path) === 'video' ? 'video' : 'image'
  const y = isObject(value.viewerPos) ? value.viewerPos.y : undefined
  return { id, path, type, viewerPos: { y: normalizeCssLength(y, '0px') } }
}

/** Whether the viewer shows an item as a video: its type, else its path's or its URL's extension. */
export function showsAsVideo(item: Pick<GalleryItem, 'type' | 'path' | 'src'>): boolean {
  if (item.type === 'video') return true
  if (item.type === 'image') return false
  return mediaKindOf(item.path || '') === 'video' || mediaKindOf(item.src || '') === 'video'
}

/** Background-music volume: 0..1 as it is, other numbers as percent, clamped; 0.2 otherwise. */
export function musicVolume(value: unknown): number {
  const v = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : Number.NaN
  if (!Number.isFinite(v)) return 0.2
  const scaled = v >= 0 && v <= 1 ? v : v / 100
  return clamp(scaled, 0, 1)
}

export interface IntroSource {
  config: Record<string, unknown> | null
  description: string
}

/** The introduction's text and audio: the configuration's trimmed text, else the description. */
export function introContent({ config, description }: IntroSource): { text: string; audio: string; loop: boolean } {
  const text = typeof config?.text === 'string' ? config.text.trim() : ''
  const audio = typeof config?.audio === 'string' ? config.audio.trim() : ''
  return { text: text || description || '', audio, loop: config?.mode === 'loop' }
}

export const introAvailable = (source: IntroSource) => {
  const c = introContent(source)
  return !!(c.text.trim() || c.audio)
}
