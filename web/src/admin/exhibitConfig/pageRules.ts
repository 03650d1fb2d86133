// The configuration page's small rules: the route's id, the visual editor's location and where
// a previewed gallery medium sits.
import { normalizeCssLength } from '../../shared/exhibit-config'

/** The route's id read as a base-10 integer, or null when it is none. */
export function exhibitIdOf(param: unknown): number | null {
  const text = Array.isArray(param) ? param[0] : param
  if (typeof text !== 'string' || !/^\s*-?\d+\s*$/.test(text)) return null
  const id = Number.parseInt(text, 10)
  return Number.isSafeInteger(id) ? id : null
}

export function visualEditorLocation(id: number, fullPath: string, extra: Record<string, string> = {}) {
  return { path: '/main', query: { editor: '1', lockExhibitId: String(id), returnTo: fullPath, ...extra } }
}

/** The medium at the stage centre, moved down by its viewer offset. */
export function previewStyle(viewerY: unknown): Record<string, string> {
  const y = normalizeCssLength(viewerY, '0px')
  return { left: '50%', top: `calc(50% + ${y})`, transform: 'translate(-50%, -50%)' }
}
