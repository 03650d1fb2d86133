// Where the side menu's button sits: its clamps, default place and the stored vertical position.
import { isObject } from '../../shared/base'
export const SIDE_FAB_STORAGE_KEY = 'pvq_show_side_fab_position_v1'
export const DRAG_THRESHOLD_PX = 6
/** The panel's default maximum height: 60 % of the window when the page script loaded. */
export const INITIAL_PANEL_HEIGHT = Math.round((typeof window === 'undefined' ? 800 : window.innerHeight) * 0.6)

export const fabSize = (size: unknown) => (typeof size === 'number' && Number.isFinite(size) && size > 0 ? size : 56)
export const rightMargin = (windowWidth: number) => (windowWidth <= 480 ? 12 : 20)

/** A top value rounded and kept 16 px inside the window. */
export function clampTop(top: number, windowHeight: number, size: number): number {
  return Math.min(Math.max(16, windowHeight - size - 16), Math.max(16, Math.round(top)))
}

export function defaultPosition(hight: unknown, win: { width: number; height: number }, size: number) {
  const percent = typeof hight === 'number' && Number.isFinite(hight) && hight !== 0 ? hight : 30
  return { top: clampTop((win.height * percent) / 100, win.height, size), right: rightMargin(win.width) }
}

/** The stored top, or null when nothing usable is stored. Throws when storage cannot be read. */
export function readStoredTop(storage: Pick<Storage, 'getItem'>): number | null {
  const text = storage.getItem(SIDE_FAB_STORAGE_KEY)
  if (text === null) return null
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  const top = isObject(value) ? value.top : undefined
  return typeof top === 'number' && Number.isFinite(top) ? top : null
}
