// The exhibit's display configuration document as the page reads it: one type and one reader that
// the display, the configuration editor and the admin pages share. The stored JSON stays free-form:
// the reader types the members the page knows and keeps every other key as it is, so a document read,
// changed and saved again loses nothing.
import { normalizeRenderQuality, type RenderQuality } from '../../scene/renderQuality'
import { cloneJson, isAbsent, isPlainObject, setOwn, type Plain } from './values'

/** A number, or a text holding one: the value rules (scale, degree, volume...) read either. */
export type Numeric = number | string

export interface IntroDocument extends Plain {
  /** Introduction text; default empty. */
  text?: unknown
  /** Audio file of the introduction; default empty. */
  audio?: unknown
  /** "once" (default) or "loop". */
  mode?: unknown
}

export interface ModelDocument extends Plain {
  /** 0.1..5, default 1. */
  scale?: unknown
  position?: unknown
  rotation?: unknown
}

export interface PlusAnimDocument extends Plain {
  /** Default 30. */
  fps?: unknown
  /** Default [1, 50, 51, 100]. */
  spite?: unknown
  /** Default [101, 200]. */
  idel?: unknown
}

export interface VideoDocument extends Plain {
  mode?: unknown
  playMode?: unknown
  standbyVideo?: unknown
  muted?: unknown
  volume?: unknown
  objectFit?: unknown
}

export interface ButtonsPositionDocument extends Plain {
  /** Default "20px". */
  left?: unknown
  /** Default "30%". */
  top?: unknown
}

/**
 * The display configuration document. A member is absent when the stored document has none (or
 * holds a value of another kind), so each reader keeps its own default for it; `render_quality`
 * alone is always there, normalised (the default set when the document has none).
 */
export interface ExhibitDocument extends Plain {
  /** Display name; default empty. */
  name?: string
  /** Show the exhibit title; the editor's default is true. */
  title_name?: boolean
  intro?: IntroDocument
  /** Plus mode; default true. */
  plus?: boolean
  model?: ModelDocument
  /** Environment map file; default "HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg". */
  hdrmap?: string
  /** Yaw of the environment map in degrees; default 0. */
  hdr_rotation?: Numeric
  /** Gallery media, each element read by the gallery rules; default empty. */
  im?: unknown[]
  plus_anim?: PlusAnimDocument
  /** Annotation points by the name of the model object they mark; default none. */
  plus_tpoints?: Record<string, unknown>
  /** Plus-mode buttons by label; default none. */
  buttons?: Record<string, unknown>
  buttonsPosition?: ButtonsPositionDocument
  render_quality: RenderQuality
  /** Animation mode {mode: "loop" (default), "once" or "pingpong"}. */
  anim?: Plain
  /** The video exhibit's playback settings. */
  video?: VideoDocument
  /** "earth" (default) or "particles". */
  demo_scene?: string
}

type Kind = 'text' | 'boolean' | 'numeric' | 'object' | 'list'

// The kind each member must have; a present value of another kind counts as absent. Booleans are
// read by truthiness, as every reader of them did.
const MEMBERS = new Map<string, Kind>(
  Object.entries({
    name: 'text',
    title_name: 'boolean',
    intro: 'object',
    plus: 'boolean',
    model: 'object',
    hdrmap: 'text',
    hdr_rotation: 'numeric',
    im: 'list',
    plus_anim: 'object',
    plus_tpoints: 'object',
    buttons: 'object',
    buttonsPosition: 'object',
    anim: 'object',
    video: 'object',
    demo_scene: 'text',
  } satisfies Record<string, Kind>),
)

function typed(kind: Kind, value: unknown): { ok: boolean; value?: unknown } {
  switch (kind) {
    case 'text':
      return { ok: typeof value === 'string', value }
    case 'boolean':
      return { ok: true, value: !!value }
    case 'numeric':
      return { ok: typeof value === 'number' || typeof value === 'string', value }
    case 'object':
      return { ok: isPlainObject(value), value }
    case 'list':
      return { ok: Array.isArray(value), value }
  }
}

/** Any stored document (parsed JSON of any shape, or nothing) -> the typed document, a deep copy. */
export function readExhibitDocument(raw: unknown): ExhibitDocument {
  const source: Plain = isPlainObject(raw) ? cloneJson(raw) : {}
  const out: Plain = {}
  for (const [key, value] of Object.entries(source)) {
    const kind = MEMBERS.get(key)
    if (!kind) {
      setOwn(out, key, value)
      continue
    }
    if (isAbsent(value)) continue
    const read = typed(kind, value)
    if (read.ok) out[key] = read.value
  }
  // A falsy set counts as none.
  out.render_quality = normalizeRenderQuality(source.render_quality || undefined)
  return out as ExhibitDocument
}
