// The global settings the settings page edits: one row per stored key, in load and save order,
// with its section, how a stored text is read and how a value is written.
import { normalizeRenderMode, type PreferredRenderMode } from '../../scene/renderMode'
import { normalizeRenderPixelRatio } from '../../scene/renderQuality'

export type SectionName = 'display' | 'screen' | 'remote' | 'postprocess' | 'other' | 'camera'

type Value = number | boolean | string

interface Row<V extends Value> {
  section: SectionName
  default: V
  read: (text: string, fallback: V) => V
  write: (value: V, fallback: V) => string
}

// Decimals are written shortest, after rounding off binary noise ("1.2", not "1.2000000000000002").
const shortest = (n: number) => (Number.isInteger(n) ? String(n) : String(Number(n.toFixed(6))))
const oneDecimal = (n: number) => Math.round(n * 10) / 10

const readDecimal = (text: string, fallback: number) => {
  const n = Number.parseFloat(text.trim())
  return Number.isFinite(n) ? n : fallback
}
const readInteger = (text: string, fallback: number) => {
  const n = Number.parseInt(text.trim(), 10)
  return Number.isFinite(n) ? n : fallback
}
const writeNumber = (v: number, fallback: number) => shortest(Number.isFinite(v) ? v : fallback)

const decimal = (section: SectionName, value: number): Row<number> => ({ section, default: value, read: readDecimal, write: writeNumber })
const integer = (section: SectionName, value: number): Row<number> => ({ section, default: value, read: readInteger, write: writeNumber })
const toggle = (section: SectionName, value: boolean): Row<boolean> => ({
  section,
  default: value,
  read: (text) => text === 'true',
  write: (v) => (v ? 'true' : 'false'),
})
const text = (section: SectionName, value = ''): Row<string> => ({ section, default: value, read: (t) => t, write: (v) => v ?? '' })

/** The stored pixel ratio rule, shown and written with one decimal. */
export const pixelRatioOf = (value: unknown): number => oneDecimal(normalizeRenderPixelRatio(value, 1))

export const DEFAULT_HTTP_PORT = 3902

export const SETTINGS_TABLE = {
  loop_time: decimal('display', 8.5),
  auto_loop: toggle('display', false),
  page_scale: decimal('screen', 1),
  render_mode: {
    section: 'screen',
    default: 'gpu',
    read: (t) => normalizeRenderMode(t),
    write: (v) => normalizeRenderMode(v),
  } as Row<PreferredRenderMode>,
  render_pixel_ratio: { section: 'screen', default: 1, read: (t) => pixelRatioOf(t), write: (v) => shortest(pixelRatioOf(v)) } as Row<number>,
  bloom_enabled: toggle('postprocess', true),
  bloom_threshold: decimal('postprocess', 2),
  bloom_strength: decimal('postprocess', 0.4),
  bloom_radius: decimal('postprocess', 0.9),
  sao_enabled: toggle('postprocess', true),
  startup_fullscreen: toggle('other', true),
  auto_start: toggle('other', false),
  default_hdr: text('other', 'GSG_PRO_STUDIOS_METAL_039.jpg'),
  header_image: text('display'),
  contact_image: text('display'),
  background_music: text('display'),
  background_music_volume: decimal('display', 20),
  blender_manual_path: text('other'),
  camera_rotate_speed: decimal('camera', 2.2),
  camera_auto_rotate_speed: decimal('camera', 0.8),
  camera_auto_rotate_delay: integer('camera', 1000),
  camera_auto_restore_delay: integer('camera', 5000),
  camera_enable_auto_rotate: toggle('camera', true),
  remote_control_enabled: toggle('remote', false),
  remote_control_device_name: text('remote'),
  // A port of 0 or no number at all is the default port.
  remote_control_http_port: { ...integer('remote', DEFAULT_HTTP_PORT), read: (t) => readInteger(t, 0) || DEFAULT_HTTP_PORT } as Row<number>,
}

export type SettingKey = keyof typeof SETTINGS_TABLE

export type SettingsValues = { [K in SettingKey]: (typeof SETTINGS_TABLE)[K]['default'] }

export const SETTING_KEYS = Object.keys(SETTINGS_TABLE) as SettingKey[]

export const REMOTE_KEYS = [
  'remote_control_enabled',
  'remote_control_device_name',
  'remote_control_http_port',
] as const satisfies readonly SettingKey[]

type AnyRow = { default: Value; read: (t: string, f: Value) => Value; write: (v: Value, f: Value) => string }
const rowOf = (key: SettingKey) => SETTINGS_TABLE[key] as unknown as AnyRow

export function defaultSettings(): SettingsValues {
  return Object.fromEntries(SETTING_KEYS.map((key) => [key, rowOf(key).default])) as SettingsValues
}

/** The form's values from the stored texts, in table order; an absent text keeps the default. */
export function readSettings(texts: readonly (string | null)[]): SettingsValues {
  const values = defaultSettings() as Record<SettingKey, Value>
  SETTING_KEYS.forEach((key, i) => {
    const stored = texts[i]
    if (typeof stored === 'string') values[key] = rowOf(key).read(stored, rowOf(key).default)
  })
  return values as SettingsValues
}

/** The text stored for one value. */
export function settingText(key: SettingKey, value: Value): string {
  const row = rowOf(key)
  return row.write(value, row.default)
}

/**
 * The writes a save needs: each key whose text differs from what is stored, and each key not stored
 * yet (in table order), so that after the first save every key is stored as the form shows it.
 */
export function settingWrites(stored: readonly (string | null)[], values: SettingsValues): [SettingKey, string][] {
  const out: [SettingKey, string][] = []
  SETTING_KEYS.forEach((key, i) => {
    const text = memoText(i, key, values[key])
    if (stored[i] !== text) out.push([key, text])
  })
  return out
}

// Each key's last value and its text: a save formats only the values that changed since.
const lastTexts: ({ value: Value; text: string } | null)[] = SETTING_KEYS.map(() => null)

function memoText(i: number, key: SettingKey, value: Value): string {
  const last = lastTexts[i]
  if (last && Object.is(last.value, value)) return last.text
  const text = settingText(key, value)
  lastTexts[i] = { value, text }
  return text
}

/** JSON of the three remote-control values: a change of it restarts or stops the service. */
export const remoteSnapshot = (values: SettingsValues) => JSON.stringify(REMOTE_KEYS.map((key) => values[key]))
