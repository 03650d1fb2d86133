// Label dragging in the display page's editor: the arithmetic apart from the events.
import { clamp } from '../../shared/base'

/** After a drag that moved, label clicks are ignored this long (the release would click). */
export const LABEL_CLICK_SUPPRESS_MS = 180

export interface Box {
  left: number
  top: number
  width: number
  height: number
}

/** The first box with a size: the scene container's, else the canvas's, else the window's. */
export function measureBox(...candidates: (Box | null | undefined)[]): Box | null {
  return candidates.find((b) => !!b && b.width > 0 && b.height > 0) ?? null
}

/** Primary drag of the edited label: its start position moved by the pointer's movement. */
export function movedPosition(start: { x: number; y: number }, delta: { dx: number; dy: number }, box: Box): { x: number; y: number } {
  return { x: (start.x * box.width + delta.dx) / box.width, y: (start.y * box.height + delta.dy) / box.height }
}

const edge = (v: number) => clamp(v, 0.05, 0.95)

/** Right-button drag: the pointer's place in the box, each coordinate 0.05..0.95 (0.5 without a box). */
export function pointerPosition(pointer: { x: number; y: number }, box: Box | null): { x: number; y: number } {
  if (!box || box.width <= 0 || box.height <= 0) return { x: 0.5, y: 0.5 }
  return { x: edge((pointer.x - box.left) / box.width), y: edge((pointer.y - box.top) / box.height) }
}

/** The log line's value: both coordinates with four decimals. */
export const fourDecimals = (p: { x: number; y: number }) => ({ x: p.x.toFixed(4), y: p.y.toFixed(4) })
