// The draft's state and its rows: hotspot and button rows read from the stored document, and the
// free keys new rows take.
import type { EnvironmentMapOption } from '../../scene/environmentPaths'
import type { ButtonRow, ItemType, TpointRow } from './config'
import { isPlainObject, labelSizeRule, normalizeCssLength, type Plain } from './values'

export interface DraftMetadata {
  exhibitName?: string | null
  itemType?: string | null
  modelPath?: string | null
}

export interface PositionEditor {
  active: boolean
  pointKey: string
  saving: boolean
  originalPosition: { x: number; y: number } | null
}

export interface DraftState {
  exhibitId: number
  exhibitName: string
  itemType: ItemType
  modelPath: string
  config: Plain
  tpointsList: TpointRow[]
  expandedTpointRowKeys: string[]
  buttonsList: ButtonRow[]
  activeTab: string
  loading: boolean
  saving: boolean
  dirty: boolean
  initialized: boolean
  hdrOptions: EnvironmentMapOption[]
  positionEditor: PositionEditor
}

export const idlePositionEditor = (): PositionEditor => ({ active: false, pointKey: '', saving: false, originalPosition: null })

export function tpointRowOf(key: string, value: unknown, draftId: string): TpointRow {
  const p: Plain = isPlainObject(value) ? value : {}
  const pos: Plain = isPlainObject(p.screenPos) ? p.screenPos : {}
  const text = (v: unknown) => (v ? v : '')
  return {
    _draftId: draftId,
    key,
    name: text(p.name),
    labelFontSize: labelSizeRule(p.labelFontSize),
    info: text(p.info),
    screenPos: { x: pos.x ?? 0.5, y: pos.y ?? 0.3 },
    damping: p.damping ?? 0.3,
    focusScale: p.focusScale ?? 2,
    video: text(p.video),
    videoPos: { y: normalizeCssLength(isPlainObject(p.videoPos) ? p.videoPos.y : undefined, '0px') },
    audio: text(p.audio),
    audioMode: p.audioMode || 'once',
    text: text(p.text),
  }
}

export function buttonRowOf(label: string, value: unknown): ButtonRow {
  const b: Plain = isPlainObject(value) ? value : {}
  return {
    label,
    video: (b.video || '') as string,
    mode: (b.mode || 'once') as string,
    videoPos: { y: normalizeCssLength(isPlainObject(b.videoPos) ? b.videoPos.y : undefined, '0px') },
  }
}

/** The key "Part" + n (at least three digits) for the first n from `from` that no row uses. */
export function freeLabel(taken: Set<string>, from: number, make: (n: number) => string): string {
  let n = from
  while (taken.has(make(n))) n++
  return make(n)
}

export const tpointKey = (n: number) => `Part${String(n).padStart(3, '0')}`
