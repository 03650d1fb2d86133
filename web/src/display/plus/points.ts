// Annotated points and plus buttons of plus mode: building them from the configuration and the
// per-frame placement of a label and its leader line.
import { markRaw, type Raw } from 'vue'
import type { Object3D } from 'three'
import { clamp, isObject } from '../../shared/base'
import { normalizeCssLength } from '../../shared/exhibit-config'

export interface ScreenPoint {
  x: number
  y: number
}

export interface AnnotatedPoint {
  id: string
  label: string
  name: string
  labelFontSize: number
  source: Record<string, unknown>
  anchor: Raw<Object3D> | null
  screenPos: ScreenPoint
  focusScale: number
  video: string
  audio: string
  text: string
  info: string
  audioMode: string
  videoPos: { y: string }
  lineStart: ScreenPoint
  lineEnd: ScreenPoint
  attachRight: boolean
  sideProgress: number
  projectedReady: boolean
  visible: boolean
}

export interface PlusButton {
  label: string
  video: string
  mode: string
  videoPos: { y: string }
  position: { left: string; top: string }
  source: Record<string, unknown>
}

export const DEFAULT_FONT_SIZE = 13
export const UNANCHORED_OFFSET = { x: 120, y: -30 }
export const LINE_EASE = 0.18
export const SIDE_EASE = 0.11
export const DEFAULT_BUTTONS_POSITION = { left: '20px', top: '30%' }

const textOf = (v: unknown) => (typeof v === 'string' ? v : '')

/** "/n" in a stored text stands for a line break. */
export const withBreaks = (text: string) => text.split('/n').join('\n')

export function labelFontSize(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? clamp(Math.round(value), 6, 48) : DEFAULT_FONT_SIZE
}

export const screenFraction = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? clamp(v, 0.05, 0.95) : 0.5)

/** Clamps a screen position in place (in editor mode it is the draft's own object). */
export function clampScreenPosInPlace(pos: ScreenPoint): ScreenPoint {
  pos.x = screenFraction(pos.x)
  pos.y = screenFraction(pos.y)
  return pos
}

/** The node a point key names: the last one met in traversal order. */
export function findAnchor(model: Object3D | null | undefined, key: string): Object3D | null {
  let found: Object3D | null = null
  model?.traverse((node) => {
    if (node.name === key) found = node
  })
  return found
}

/** The entries of a points list: an array's elements that have a key, or an object's entries. */
export function pointEntries(points: unknown): [string, Record<string, unknown>][] {
  if (Array.isArray(points)) {
    return points.filter((p) => isObject(p) && typeof p.key === 'string' && p.key).map((p) => [p.key as string, p as Record<string, unknown>])
  }
  if (isObject(points)) return Object.entries(points).filter((e): e is [string, Record<string, unknown>] => isObject(e[1]))
  return []
}

export function buildPoint(
  id: string,
  value: Record<string, unknown>,
  anchor: Object3D | null,
  viewport: { width: number; height: number },
  useSourceRefs: boolean,
): AnnotatedPoint {
  const source = useSourceRefs ? value : structuredCloneSafe(value)
  const name = textOf(value.name)
  const info = textOf(value.info)
  let screenPos: ScreenPoint
  if (useSourceRefs && isObject(value.screenPos)) screenPos = clampScreenPosInPlace(value.screenPos as unknown as ScreenPoint)
  else {
    const raw = isObject(value.screenPos) ? value.screenPos : {}
    screenPos = { x: screenFraction(raw.x), y: screenFraction(raw.y) }
    if (useSourceRefs) value.screenPos = screenPos
  }
  const start = { x: screenPos.x * viewport.width, y: screenPos.y * viewport.height }
  return {
    id,
    label: info ? withBreaks(info) : name,
    name,
    labelFontSize: labelFontSize(value.labelFontSize),
    source,
    anchor: anchor ? markRaw(anchor) : null,
    screenPos,
    focusScale: typeof value.focusScale === 'number' && Number.isFinite(value.focusScale) && value.focusScale > 0 ? value.focusScale : 2,
    video: textOf(value.video),
    audio: textOf(value.audio),
    text: textOf(value.text),
    info,
    audioMode: textOf(value.audioMode) || 'once',
    videoPos: { y: normalizeCssLength(isObject(value.videoPos) ? value.videoPos.y : undefined, '0px') },
    lineStart: start,
    lineEnd: { x: start.x + UNANCHORED_OFFSET.x, y: start.y + UNANCHORED_OFFSET.y },
    attachRight: false,
    sideProgress: 0,
    projectedReady: false,
    visible: true,
  }
}

function structuredCloneSafe(value: Record<string, unknown>): Record<string, unknown> {
  try {
    return structuredClone(value)
  } catch {
    return { ...value }
  }
}

/** Side hysteresis: 3 % of the viewport width, 24..72 px. */
export const sideHysteresis = (width: number) => clamp(0.03 * width, 24, 72)

export interface Projection {
  x: number
  y: number
  z: number
}

/**
 * One frame of one anchored point from its projected anchor (normalised device coordinates).
 * Answers 'invalid' when a number is not finite, 'hidden' behind the camera or past the far plane.
 */
export function placePoint(p: AnnotatedPoint, ndc: Projection, width: number, height: number, h: number): 'shown' | 'hidden' | 'invalid' {
  const ax = ((ndc.x + 1) / 2) * width
  const ay = ((1 - ndc.y) / 2) * height
  clampScreenPosInPlace(p.screenPos)
  const ex = p.screenPos.x * width
  const ey = p.screenPos.y * height
  if (![ndc.x, ndc.y, ndc.z, ax, ay, ex, ey].every(Number.isFinite)) {
    p.visible = false
    p.projectedReady = false
    return 'invalid'
  }
  if (ndc.z >= 1) {
    p.visible = false
    p.projectedReady = false
    return 'hidden'
  }
  p.visible = true
  const first = !p.projectedReady
  if (first) {
    p.lineStart.x = ax
    p.lineStart.y = ay
  } else {
    p.lineStart.x += (ax - p.lineStart.x) * LINE_EASE
    p.lineStart.y += (ay - p.lineStart.y) * LINE_EASE
  }
  p.lineEnd.x = ex
  p.lineEnd.y = ey
  if (first) p.attachRight = p.lineStart.x > ex
  else if (p.lineStart.x < ex - h) p.attachRight = false
  else if (p.lineStart.x > ex + h) p.attachRight = true
  const target = p.attachRight ? 1 : 0
  p.sideProgress = first ? target : p.sideProgress + (target - p.sideProgress) * SIDE_EASE
  p.projectedReady = true
  return 'shown'
}

/** The plus buttons of a configuration's `buttons` (label -> button) or of the draft's list. */
export function buildPlusButtons(buttons: unknown, position: unknown): PlusButton[] {
  const where = isObject(position) ? { left: textOf(position.left) || '20px', top: textOf(position.top) || '30%' } : { ...DEFAULT_BUTTONS_POSITION }
  const entries: [string, Record<string, unknown>][] = Array.isArray(buttons)
    ? buttons.filter(isObject).map((b) => [textOf(b.label), b])
    : isObject(buttons)
      ? Object.entries(buttons).map(([label, b]) => [label, isObject(b) ? b : {}])
      : []
  return entries.map(([label, b]) => ({
    label,
    video: textOf(b.video),
    mode: textOf(b.mode) || 'once',
    videoPos: { y: normalizeCssLength(isObject(b.videoPos) ? b.videoPos.y : undefined, '0px') },
    position: where,
    source: b,
  }))
}

/** The label box's transform: p = 0 puts its left edge on the line end, p = 1 its right edge. */
export function labelTransform(p: AnnotatedPoint): string {
  const side = clamp(p.sideProgress, 0, 1)
  return `translate(${p.lineEnd.x}px, ${p.lineEnd.y}px) translate(${-100 * side}%, -50%)`
}
