// Right-button gestures: a right drag pans the camera and must not open the context menu that
// the browser sends when the button comes up.

export const CLICK_SLOP = 4
export const DRAG_SLOP = 6
export const SUPPRESS_MS = 260

export type GestureSource = 'tree' | 'viewport'

interface Gesture {
  source: GestureSource
  targetId: string
  startX: number
  startY: number
  moved: boolean
  /** A menu asked for while the button was still down (Linux sends it on the press). */
  pendingMenu: (() => void) | null
}

export function createRightGestures(now: () => number = () => performance.now()) {
  let active: Gesture | null = null
  const suppressed = new Map<string, number>()
  const keyOf = (source: GestureSource, targetId: string) => `${source}:${targetId}`

  return {
    press(source: GestureSource, targetId: string, x: number, y: number) {
      active = { source, targetId, startX: x, startY: y, moved: false, pendingMenu: null }
    },
    move(x: number, y: number) {
      if (active && (Math.abs(x - active.startX) > DRAG_SLOP || Math.abs(y - active.startY) > DRAG_SLOP)) active.moved = true
    },
    release() {
      const g = active
      active = null
      if (!g) return
      if (g.moved) suppressed.set(keyOf(g.source, g.targetId), now() + SUPPRESS_MS)
      else g.pendingMenu?.()
    },
    /** A context-menu event: opened now, after the release, or never when the press became a drag. */
    contextMenu(source: GestureSource, targetId: string, open: () => void) {
      if (active && active.source === source && active.targetId === targetId) {
        if (!active.moved) active.pendingMenu = open
        return
      }
      const until = suppressed.get(keyOf(source, targetId))
      if (until !== undefined && now() <= until) return
      suppressed.delete(keyOf(source, targetId))
      open()
    },
  }
}

/** Whether a left press-and-release stayed a click (no camera drag). */
export function isClick(start: { x: number; y: number }, end: { x: number; y: number }): boolean {
  return Math.abs(end.x - start.x) <= CLICK_SLOP && Math.abs(end.y - start.y) <= CLICK_SLOP
}

/** The menu's position kept 12 px inside the window. */
export function menuPosition(x: number, y: number, menu: { width: number; height: number }, win: { width: number; height: number }) {
  return {
    x: Math.max(12, Math.min(x, win.width - menu.width - 12)),
    y: Math.max(12, Math.min(y, win.height - menu.height - 12)),
  }
}
