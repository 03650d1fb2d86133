// View maths of the image editor: fitting, zooming about a point, and bounding the crop box on
// the stage.
import type { Rect } from './document'

export interface Viewport {
  width: number
  height: number
}
export interface View {
  x: number
  y: number
  scale: number
}

export const MIN_SCALE = 0.05

/** Scale to fit with a 40 px margin on each side, the document centred. */
export function fitView(viewport: Viewport, width: number, height: number): View {
  const availableW = Math.max(120, viewport.width - 80)
  const availableH = Math.max(120, viewport.height - 80)
  const scale = Math.max(MIN_SCALE, Math.min(availableW / width, availableH / height))
  return { scale, x: (viewport.width - width * scale) / 2, y: (viewport.height - height * scale) / 2 }
}

/** Zooms by `factor` keeping the document point under `anchor` (default: the viewport centre). */
export function zoomAbout(view: View, viewport: Viewport, width: number, height: number, factor: number, anchor?: { x: number; y: number }): View {
  const base = Math.max(MIN_SCALE, Math.min(viewport.width / width, viewport.height / height))
  const current = Math.max(MIN_SCALE, view.scale)
  const scale = Math.min(12 * base, Math.max(0.25 * base, current * factor))
  const at = anchor ?? { x: viewport.width / 2, y: viewport.height / 2 }
  const docX = (at.x - view.x) / current
  const docY = (at.y - view.y) / current
  return { scale, x: at.x - docX * scale, y: at.y - docY * scale }
}

export function zoomPercent(scale: number): number {
  return Math.round(100 * Math.max(scale, 0.01))
}

/** The crop in stage coordinates. */
export function cropToStage(crop: Rect, view: View): Rect {
  return {
    x: view.x + crop.x * view.scale,
    y: view.y + crop.y * view.scale,
    width: crop.width * view.scale,
    height: crop.height * view.scale,
  }
}

/** A stage box back in source pixels (before the crop rule). */
export function stageToSource(box: Rect, view: View): Rect {
  return {
    x: (box.x - view.x) / view.scale,
    y: (box.y - view.y) / view.scale,
    width: box.width / view.scale,
    height: box.height / view.scale,
  }
}

/**
 * Keeps a stage box inside the document (W x H at the view): sizes turned positive, each side at
 * least max(4, 24 x scale) and at most the document's, the corner inside it.
 */
export function boundBox(box: Rect, view: View, width: number, height: number): Rect {
  let { x, y, width: w, height: h } = box
  if (w < 0) {
    x += w
    w = -w
  }
  if (h < 0) {
    y += h
    h = -h
  }
  const docW = width * view.scale
  const docH = height * view.scale
  const minSide = Math.max(4, 24 * view.scale)
  w = Math.min(docW, Math.max(minSide, w))
  h = Math.min(docH, Math.max(minSide, h))
  x = Math.min(view.x + docW - w, Math.max(view.x, x))
  y = Math.min(view.y + docH - h, Math.max(view.y, y))
  return { x, y, width: w, height: h }
}
