// Path, URL and label rules of environment maps (built-in maps under /HDRIs/, uploaded ones in
// the media folder, finished URLs).
import type { EnvironmentMap } from '../api/types'
import { toAssetUrl } from '../api/paths'

export const DEFAULT_ENVIRONMENT_PATH = 'HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg'
export const ENVIRONMENT_LIST_UPDATED_EVENT = 'environment-map-library-updated'
export const BLENDED_ENVIRONMENT_WIDTH = 2048
export const BLENDED_ENVIRONMENT_HEIGHT = 1024

export const environmentBlendWeights = Object.freeze({ exhibit: 0.65, background: 0.35 })
export const environmentOverlayOpacity = environmentBlendWeights.background / (environmentBlendWeights.exhibit + environmentBlendWeights.background)

// The shell's page scheme counts as a finished URL too.
const SHELL_SCHEME = 'pvq:'
const NORMALIZE_PASSING = ['blob:', 'data:', 'http://', 'https://', 'file://', 'asset://', SHELL_SCHEME]
const URL_PASSING = ['blob:', 'data:', 'http://', 'https://', 'asset:', SHELL_SCHEME]

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : value === null || value === undefined ? '' : String(value).trim()
}

function startsWithAnyCase(value: string, prefixes: readonly string[]): boolean {
  const lower = value.toLowerCase()
  return prefixes.some((p) => lower.startsWith(p))
}

export function normalizeEnvironmentPath(value: unknown, fallback: unknown = ''): string {
  const path = text(value) || text(fallback)
  if (!path) return ''
  if (startsWithAnyCase(path, NORMALIZE_PASSING) || path.startsWith('/') || /^[a-zA-Z]:[\\/]/.test(path) || path.includes('/')) return path
  return `HDRIs/${path}`
}

export async function resolveEnvironmentUrl(path: unknown, fallback: unknown = ''): Promise<string> {
  const p = text(path) || text(fallback)
  if (!p) return ''
  if (startsWithAnyCase(p, URL_PASSING)) return p
  const lower = p.toLowerCase()
  if (lower.startsWith('hdris/')) return `/${p}`
  if (lower.startsWith('/hdris/')) return p
  return toAssetUrl(p)
}

const LABEL_EXTENSION = /\.(jpg|jpeg|png|webp|hdr|exr)$/i

export function environmentMapLabel(recordOrPath: Partial<EnvironmentMap> | string | null | undefined): string {
  if (recordOrPath !== null && typeof recordOrPath === 'object') {
    const name = text(recordOrPath.name)
    return name || environmentMapLabel(text(recordOrPath.file_path))
  }
  const path = text(recordOrPath)
  if (!path) return '环境光'
  const segment = path.split('/').pop() ?? ''
  const bare = segment.replace(LABEL_EXTENSION, '') || path
  return bare.replace('GSG_PRO_STUDIOS_METAL_', 'Metal ')
}

const PREVIEW_FORMATS = ['jpg', 'jpeg', 'png', 'webp']

export function supportsImagePreview(record: Pick<EnvironmentMap, 'format' | 'file_path'>): boolean {
  const kind = (text(record.format) || text(record.file_path)).toLowerCase()
  return PREVIEW_FORMATS.some((f) => kind === f || kind.endsWith(`.${f}`))
}

export type EnvironmentLoaderKind = 'exr' | 'hdr' | 'image'

export function environmentLoaderKind(path: string): EnvironmentLoaderKind {
  const lower = path.toLowerCase()
  if (lower.endsWith('.exr')) return 'exr'
  if (lower.endsWith('.hdr')) return 'hdr'
  return 'image'
}

// Degrees clamped to -180..180 and rounded; the fallback when the value is not a number.
export function clampEnvironmentRotation(value: unknown, fallback = 0): number {
  let n = Number.NaN
  if (typeof value === 'number') n = value
  else if (typeof value === 'string' && value.trim() !== '') n = Number(value)
  if (!Number.isFinite(n)) return fallback
  return Math.round(Math.min(180, Math.max(-180, n)))
}

// Horizontal offset of the exhibit layer in the blended picture: (-rotation / 360) modulo 1.
export function blendOffsetForRotation(rotation: number): number {
  const r = (-rotation / 360) % 1
  return r < 0 ? r + 1 : r + 0 // no negative zero
}

export interface EnvironmentMapOption extends EnvironmentMap {
  label: string
  value: string
  builtIn: boolean
  loadUrl: string
  previewUrl: string
  supportsImagePreview: boolean
}

export async function toEnvironmentMapOption(record: EnvironmentMap): Promise<EnvironmentMapOption> {
  const value = text(record.file_path)
  const loadUrl = await resolveEnvironmentUrl(value)
  const preview = supportsImagePreview(record)
  return {
    ...record,
    label: environmentMapLabel(record),
    value,
    builtIn: record.built_in === true || record.source === 'builtin',
    loadUrl,
    previewUrl: preview ? loadUrl : '',
    supportsImagePreview: preview,
  }
}

export function fallbackEnvironmentMapOptions(): EnvironmentMapOption[] {
  return [
    {
      id: null,
      name: 'Metal 039',
      label: 'Metal 039',
      value: DEFAULT_ENVIRONMENT_PATH,
      file_path: DEFAULT_ENVIRONMENT_PATH,
      source: 'builtin',
      format: 'jpg',
      sort_order: 38,
      built_in: true,
      builtIn: true,
      created_at: null,
      file_size: null,
      original_name: null,
      loadUrl: `/${DEFAULT_ENVIRONMENT_PATH}`,
      previewUrl: `/${DEFAULT_ENVIRONMENT_PATH}`,
      supportsImagePreview: true,
    },
  ]
}
