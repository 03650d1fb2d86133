// Background list rules: the built-in white background first, keys, the default at start and
// the reflection map an image background lends the scene.
import { WHITE_BG_URL, WHITE_BG_VALUE } from '../shared/whiteBackground'
import type { SideMenuItem } from './navigation'

export { WHITE_BG_URL, WHITE_BG_VALUE }
// The black picture behind demo scenes.
export const BLACK_IMAGE = `data:image/svg+xml,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"><rect width="2" height="2" fill="#000"/></svg>')}`

export interface BackgroundEntry {
  id?: number | null
  value?: string
  projectName: string
  preview: string
  src: string
  type: string
  preview_path?: string | null
  src_path?: string | null
  reflection_hdri_path?: string
}

export const whiteBackground = (): BackgroundEntry => ({
  value: WHITE_BG_VALUE,
  projectName: '系统白底',
  preview: WHITE_BG_URL,
  src: WHITE_BG_URL,
  type: 'img',
})

export function isWhiteBackground(e: BackgroundEntry): boolean {
  return e.value === WHITE_BG_VALUE || e.projectName === WHITE_BG_VALUE || e.src === WHITE_BG_URL
}

/** White first, then the records' entries, never a second white one. */
export function backgroundList(entries: readonly BackgroundEntry[]): BackgroundEntry[] {
  return [whiteBackground(), ...entries.filter((e) => !isWhiteBackground(e))]
}

export function backgroundKey(e: BackgroundEntry | null | undefined): string {
  if (!e) return ''
  if (e.id !== null && e.id !== undefined && String(e.id) !== '') return String(e.id)
  return String(e.value || e.projectName || '').trim()
}

/** The background chosen at start from the stored id; white when it names none. */
export function defaultBackgroundOf(list: readonly BackgroundEntry[], storedId: string): BackgroundEntry {
  const id = storedId.trim()
  if (!id || id === WHITE_BG_VALUE) return list[0] ?? whiteBackground()
  return list.find((e) => backgroundKey(e) === id) ?? list[0] ?? whiteBackground()
}

export function reflectionMapOf(e: BackgroundEntry | null | undefined): string {
  return e && e.type === 'img' && typeof e.reflection_hdri_path === 'string' ? e.reflection_hdri_path.trim() : ''
}

export function sideMenuBackgroundItem(e: BackgroundEntry, thumbnail: string): SideMenuItem {
  const key = backgroundKey(e) || e.projectName
  return thumbnail ? { label: e.projectName, value: key, img: thumbnail } : { label: e.projectName, value: key, color: '#000000' }
}

/** The seek time of a background thumbnail: 0.3 s, or a third of a short clip. */
export const backgroundThumbnailSeek = (duration: number) => (duration > 0 && Number.isFinite(duration) ? Math.min(0.3, duration / 3) : 0)
