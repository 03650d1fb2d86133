// Exhibit list rules: entries from the catalogue's records, positions the page derives from
// them, the configuration extract of a switch, the auto loop's targets and the preload order.
import type { ExhibitItem } from '../api/types'
import { DEFAULT_HDR_MAP, degreeRule, round2, type ExhibitDocument, type IntroDocument, type PlusAnimDocument } from '../shared/exhibit-config'

export interface ExhibitEntry {
  id: number | null
  projectName: string
  displayName: string
  description: string
  preview: string
  model: string
  video: string
  type: string
  preview_path: string | null
  model_path: string | null
  video_path: string | null
  audio_path: string | null
  is_default: number
  is_enabled: number
  include_in_loop: number
}

export interface SideMenuItem {
  label: string
  value: string
  img?: string
  color?: string
}

export function entryOf(record: ExhibitItem, urls: { preview: string; model: string }): ExhibitEntry {
  return {
    id: record.id ?? null,
    projectName: record.project_name ?? '',
    displayName: record.display_name || '',
    description: record.description ?? '',
    preview: urls.preview,
    model: urls.model,
    video: record.video_path ?? '',
    type: record.item_type ?? '',
    preview_path: record.preview_path ?? null,
    model_path: record.model_path ?? null,
    video_path: record.video_path ?? null,
    audio_path: record.audio_path ?? null,
    is_default: record.is_default ? 1 : 0,
    is_enabled: record.is_enabled ? 1 : 0,
    include_in_loop: record.include_in_loop === undefined || record.include_in_loop === null ? 1 : record.include_in_loop ? 1 : 0,
  }
}

/** An enabled model entry of the given fields: for exhibits the page makes up itself. */
export function exhibitEntry(fields: Partial<ExhibitEntry>): ExhibitEntry {
  return {
    id: null,
    projectName: '',
    displayName: '',
    description: '',
    preview: '',
    model: '',
    video: '',
    type: 'm3d',
    preview_path: null,
    model_path: null,
    video_path: null,
    audio_path: null,
    is_default: 0,
    is_enabled: 1,
    include_in_loop: 1,
    ...fields,
  }
}

export const sideMenuItemOf = (e: ExhibitEntry): SideMenuItem => ({ label: e.projectName, value: e.projectName, img: e.preview })

export const defaultPosition = (list: readonly ExhibitEntry[]) => list.findIndex((e) => e.is_default === 1)

export function startPosition(list: readonly ExhibitEntry[]): number {
  const d = defaultPosition(list)
  return d >= 0 ? d : list.length ? 0 : -1
}

export function loopPositions(list: readonly ExhibitEntry[]): number[] {
  const out: number[] = []
  list.forEach((e, i) => {
    if (e.include_in_loop === 1 && (e.type === 'm3d' || e.type === 'vd')) out.push(i)
  })
  return out
}

/** Ids compare as numbers when both are numbers, else as texts. */
export function sameId(a: unknown, b: unknown): boolean {
  const na = typeof a === 'number' ? a : Number.NaN
  const nb = typeof b === 'number' ? b : Number.NaN
  if (Number.isFinite(na) && Number.isFinite(nb)) return na === nb
  return String(a ?? '') === String(b ?? '')
}

export interface ConfigExtract {
  animConfig: PlusAnimDocument | null
  hdrMap: string
  hdrRotation: number
  exhibitConfig: ExhibitDocument | null
  titleNameShow: boolean
  introConfig: IntroDocument | null
}

/** What an exhibit switch takes from the document (none when it could not be read). */
export function configExtract(doc: ExhibitDocument | null): ConfigExtract {
  return {
    animConfig: doc?.plus === true && doc.plus_anim ? doc.plus_anim : null,
    hdrMap: doc?.hdrmap || DEFAULT_HDR_MAP,
    hdrRotation: degreeRule(doc?.hdr_rotation),
    exhibitConfig: doc,
    titleNameShow: doc?.title_name ?? false,
    introConfig: doc?.intro ?? null,
  }
}

/** The configuration scale factor of a model: 0.1..5 with two decimals, 1 when not a number. */
export function configScaleFactor(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : Number.NaN
  return Number.isFinite(n) ? round2(Math.min(5, Math.max(0.1, n))) : 1
}

/** The target of stepping `step` from `current` (-1 for none) in a list of `n`. */
export function stepTarget(current: number, step: number, n: number): number {
  if (n <= 0) return -1
  const base = current >= 0 ? current : 0
  return (((base + step) % n) + n) % n
}

export const loopDelayMs = (loopTime: number) => Math.max(1000, Math.round(loopTime * 1000))

/** Where the auto loop goes next. */
export function loopTarget(list: readonly ExhibitEntry[], current: number, fromCatalogue: boolean): number {
  const positions = loopPositions(list)
  if (!positions.length) return -1
  if (fromCatalogue || current < 0) {
    const d = defaultPosition(list)
    return positions.includes(d) ? d : positions[0]
  }
  return positions.find((p) => p > current) ?? positions[0]
}

/** The models worth loading ahead around position p: next two, then the previous, each once. */
export function preloadCandidates(list: readonly ExhibitEntry[], p: number, currentModelPath: string | null): ExhibitEntry[] {
  const seen = new Set<string>()
  const out: ExhibitEntry[] = []
  for (const i of [p + 1, p + 2, p - 1]) {
    const e = list[i]
    if (!e || e.type !== 'm3d' || !e.model || e.model === currentModelPath || seen.has(e.model)) continue
    seen.add(e.model)
    out.push(e)
  }
  return out
}
