// The display page's settings and query keys: every stored text parses by its own rule and never
// throws, whatever it holds.
import { normalizeRenderMode, normalizeRenderPixelRatio, type PreferredRenderMode } from '../scene'
import type { CameraSettings } from '../scene/orbitMath'

type Stored = string | null | undefined

const text = (v: unknown): string => (typeof v === 'string' ? v : '')
const trimmed = (v: unknown): string => text(v).trim()

/** The leading decimal number of a text ("250ms" -> 250), NaN when there is none. */
function decimal(v: Stored): number {
  return Number.parseFloat(trimmed(v))
}

function decimalOr(v: Stored, fallback: number, zeroIsDefault = true): number {
  const n = decimal(v)
  if (!Number.isFinite(n) || (zeroIsDefault && n === 0)) return fallback
  return n
}

function integerOr(v: Stored, fallback: number): number {
  const n = Number.parseInt(trimmed(v), 10)
  return Number.isFinite(n) && n !== 0 ? n : fallback
}

/** The page scale is the whole trimmed text as a number ("2x" is no number), clamped to 0.5..2; else 1. */
export function parsePageScale(v: Stored): number {
  const t = trimmed(v)
  const n = t === '' ? Number.NaN : Number(t)
  return Number.isFinite(n) ? Math.min(2, Math.max(0.5, n)) : 1
}

export const CAMERA_KEYS = [
  'camera_rotate_speed',
  'camera_auto_rotate_speed',
  'camera_auto_rotate_delay',
  'camera_auto_restore_delay',
  'camera_enable_auto_rotate',
] as const

/** The camera settings from the values read so far (a missing value takes its default). */
export function parseCameraSettings(values: Stored[]): CameraSettings {
  const has = (i: number) => i < values.length
  return {
    rotateSpeed: decimalOr(values[0], 2.2),
    autoRotateSpeed: decimalOr(values[1], 0.8),
    autoRotateDelay: integerOr(values[2], 1000),
    autoRestoreDelay: integerOr(values[3], 5000),
    enableAutoRotate: !has(4) || values[4] === null || values[4] === undefined ? true : values[4] === 'true',
  }
}

export const parseRenderMode = (v: Stored): PreferredRenderMode => normalizeRenderMode(v)
export const parsePixelRatio = (v: Stored): number => normalizeRenderPixelRatio(v, 1)

/** The keys read together once the data has been initialised; all applied or none. */
export const SETTINGS_BATCH_KEYS = [
  'header_image',
  'contact_image',
  'loop_time',
  'auto_loop',
  'catalog_enabled',
  'catalog_buttons_coexist',
  'catalog_tagline_enabled',
  'catalog_tagline_html',
  'catalog_tagline_css',
  'background_music',
  'background_music_volume',
  'catalog_tagline_text',
  'catalog_tagline_font_family',
  'catalog_tagline_color',
  'catalog_tagline_border_width',
  'catalog_tagline_border_color',
  'default_background_id',
] as const

export type BatchKey = (typeof SETTINGS_BATCH_KEYS)[number]

export interface TaglineSettings {
  enabled: boolean
  html: string
  css: string
  text: string
  fontFamily: string
  color: string
  borderWidth: number
  borderColor: string
}

export interface DisplaySettings {
  headerImage: string
  contactImage: string
  loopTime: number
  autoLoop: boolean
  catalogEnabled: boolean
  buttonsCoexist: boolean
  backgroundMusic: string
  backgroundMusicVolume: number
  defaultBackgroundId: string
  tagline: TaglineSettings
}

export function parseLoopTime(v: Stored): number {
  return Math.max(1, decimalOr(v, 8.5))
}

export function parseSettingsBatch(values: Partial<Record<BatchKey, Stored>>): DisplaySettings {
  const taglineText = trimmed(values.catalog_tagline_text)
  const enabled = values.catalog_tagline_enabled
  return {
    headerImage: trimmed(values.header_image),
    contactImage: trimmed(values.contact_image),
    loopTime: parseLoopTime(values.loop_time),
    autoLoop: values.auto_loop === 'true',
    catalogEnabled: values.catalog_enabled !== 'false',
    buttonsCoexist: values.catalog_buttons_coexist === 'true',
    backgroundMusic: trimmed(values.background_music),
    backgroundMusicVolume: decimalOr(values.background_music_volume, 20, false),
    defaultBackgroundId: trimmed(values.default_background_id),
    tagline: {
      enabled: enabled === null || enabled === undefined ? taglineText !== '' : enabled === 'true',
      html: trimmed(values.catalog_tagline_html),
      css: trimmed(values.catalog_tagline_css),
      text: taglineText,
      fontFamily: text(values.catalog_tagline_font_family),
      color: text(values.catalog_tagline_color),
      borderWidth: decimalOr(values.catalog_tagline_border_width, 4, false),
      borderColor: text(values.catalog_tagline_border_color),
    },
  }
}

const FLAG_ON = new Set(['1', 'true', 'on', 'yes'])

export type QueryValue = string | null | (string | null)[] | undefined

const first = (v: QueryValue): string | undefined => (Array.isArray(v) ? (v[0] ?? undefined) : (v ?? undefined))

export interface DisplayQuery {
  scale: string
  editor: boolean
  lockExhibitId: number | null
  returnTo: string
  editPoint: string
  edit: boolean
  perf: boolean
  pressure: boolean
}

/** The route query of `/main`; `pageSearch` is the page address's own query string. */
export function parseDisplayQuery(query: Record<string, QueryValue>, pageSearch = ''): DisplayQuery {
  const lock = first(query.lockExhibitId)
  const lockNumber = lock !== undefined && lock.trim() !== '' ? Number(lock) : Number.NaN
  const flag = (v: QueryValue) => FLAG_ON.has((first(v) ?? '').trim().toLowerCase())
  return {
    scale: first(query.scale) ?? '',
    editor: first(query.editor) === '1',
    lockExhibitId: Number.isFinite(lockNumber) ? lockNumber : null,
    returnTo: first(query.returnTo) ?? '',
    editPoint: first(query.editPoint) ?? '',
    edit: 'edit' in query || new URLSearchParams(pageSearch).has('edit'),
    perf: flag(query.perf),
    pressure: flag(query.pressure),
  }
}
