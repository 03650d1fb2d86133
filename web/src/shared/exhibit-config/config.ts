// The display configuration document as the page edits it: defaults per item type, the rules a
// loaded document goes through, and the document written back for saving.
import { createDefaultRenderQuality, normalizeRenderQuality } from '../../scene/renderQuality'
import { readExhibitDocument } from './document'
import {
  DEFAULT_HDR_MAP,
  animationModeRule,
  cloneJson,
  degreeRule,
  introModeRule,
  isAbsent,
  isPlainObject,
  mediaKindOf,
  normalizeCssLength,
  numericValue,
  offsetRule,
  scaleRule,
  setOwn,
  volumeRule,
  type Plain,
} from './values'

export const ExhibitItemType = Object.freeze({
  MODEL: 'm3d',
  VIDEO: 'vd',
  GAUSSIAN_TEST: 'gaussian_test',
  DEMO_TEST: 'demo_test',
} as const)

export type ItemType = (typeof ExhibitItemType)[keyof typeof ExhibitItemType] | ''

const ITEM_TYPES = new Set<string>(Object.values(ExhibitItemType))

export function normalizeItemType(value: unknown): ItemType {
  const text = typeof value === 'string' ? value.trim() : ''
  return ITEM_TYPES.has(text) ? (text as ItemType) : ''
}

export interface ExhibitImage {
  _draftId?: string
  path: string
  type: 'image' | 'video'
  viewerPos: { y: string }
}

export interface VideoConfig {
  mode: 'loop' | 'click' | 'standby' | 'sequence'
  standbyVideo: string
  muted: boolean
  volume: number
  objectFit: 'cover' | 'contain'
}

export const DEFAULT_BUTTONS_POSITION = Object.freeze({ left: '20px', top: '30%' })
const DEFAULT_SPITE = [1, 50, 51, 100]
const DEFAULT_IDEL = [101, 200]

export function defaultVideoConfig(): VideoConfig {
  return { mode: 'loop', standbyVideo: '', muted: false, volume: 100, objectFit: 'cover' }
}

export function defaultExhibitConfig(itemType: unknown): Plain {
  const type = normalizeItemType(itemType)
  const config: Plain = { name: '', title_name: true, intro: { text: '', audio: '', mode: 'once' } }
  switch (type) {
    case 'm3d':
      return Object.assign(config, {
        plus: true,
        model: { scale: 1 },
        hdrmap: DEFAULT_HDR_MAP,
        hdr_rotation: 0,
        im: [],
        plus_anim: { fps: 30, spite: [...DEFAULT_SPITE], idel: [...DEFAULT_IDEL] },
        plus_tpoints: {},
        buttons: {},
        buttonsPosition: { ...DEFAULT_BUTTONS_POSITION },
        render_quality: createDefaultRenderQuality(),
        anim: { mode: 'loop' },
      })
    case 'vd':
      return Object.assign(config, { video: defaultVideoConfig() })
    case 'gaussian_test':
      return Object.assign(config, { model: { scale: 1, position: { x: 0, y: 0, z: 0 }, rotation: { x: 0, y: 0, z: 0 } } })
    case 'demo_test':
      return Object.assign(config, { demo_scene: 'earth' })
    default:
      return config
  }
}

const VIDEO_MODES = new Set(['loop', 'click', 'standby', 'sequence'])

/** The play mode; an older document's `playMode` "once" without a known mode means "click". */
export function videoModeRule(mode: unknown, playMode: unknown): VideoConfig['mode'] {
  if (typeof mode === 'string' && VIDEO_MODES.has(mode)) return mode as VideoConfig['mode']
  return playMode === 'once' ? 'click' : 'loop'
}

/** The `video` object of a document (any shape) under the video rules. */
export function normalizeVideoConfig(video: unknown): VideoConfig {
  const given = isPlainObject(video) ? video : {}
  const merged = { ...defaultVideoConfig(), ...given }
  return {
    mode: videoModeRule(given.mode, given.playMode),
    standbyVideo: merged.standbyVideo ? String(merged.standbyVideo).trim() : '',
    muted: !!merged.muted,
    volume: volumeRule(merged.volume),
    objectFit: merged.objectFit === 'contain' ? 'contain' : 'cover',
  }
}

function merged(base: unknown, over: unknown): Plain {
  return { ...(isPlainObject(base) ? base : {}), ...(isPlainObject(over) ? cloneJson(over) : {}) }
}

function takeUnlessAbsent(target: Plain, doc: Plain, keys: string[]): void {
  for (const key of keys) if (!isAbsent(doc[key])) target[key] = cloneJson(doc[key])
}

function position(value: unknown, rule: (v: unknown) => number): { x: number; y: number; z: number } {
  const p = isPlainObject(value) ? value : {}
  return { x: rule(p.x), y: rule(p.y), z: rule(p.z) }
}

/** A loaded document (any shape) -> the editable configuration of that item type. */
export function normalizeExhibitConfig(document: unknown, itemType: unknown): Plain {
  const doc = readExhibitDocument(document)
  const type = normalizeItemType(itemType)
  const out = defaultExhibitConfig(type) as Plain
  takeUnlessAbsent(out, doc, ['name', 'title_name'])
  out.intro = merged(out.intro, doc.intro)
  if (type === 'm3d') {
    takeUnlessAbsent(out, doc, ['plus', 'hdrmap', 'hdr_rotation'])
    if (Array.isArray(doc.im)) out.im = cloneJson(doc.im)
    if (isPlainObject(doc.plus_tpoints)) out.plus_tpoints = cloneJson(doc.plus_tpoints)
    if (isPlainObject(doc.buttons)) out.buttons = cloneJson(doc.buttons)
    for (const key of ['model', 'plus_anim', 'anim', 'buttonsPosition']) out[key] = merged(out[key], doc[key])
    out.render_quality = doc.render_quality
    ;(out.model as Plain).scale = scaleRule((out.model as Plain).scale)
    out.hdr_rotation = degreeRule(out.hdr_rotation)
    ;(out.anim as Plain).mode = animationModeRule((out.anim as Plain).mode)
    if (!Array.isArray(out.im)) out.im = []
  } else if (type === 'vd') {
    const video = merged(out.video, doc.video)
    out.video = { ...video, ...normalizeVideoConfig(doc.video) }
  } else if (type === 'gaussian_test') {
    const model = merged(out.model, doc.model)
    out.model = {
      ...model,
      scale: scaleRule(model.scale),
      position: position(model.position, offsetRule),
      rotation: position(model.rotation, degreeRule),
    }
  } else if (type === 'demo_test') {
    out.demo_scene = doc.demo_scene === 'particles' ? 'particles' : 'earth'
  }
  if (type !== 'demo_test' && type !== '') (out.intro as Plain).mode = introModeRule((out.intro as Plain).mode)
  return out
}

/** One gallery element (a path text or an object) -> the editable element, or null. */
export function normalizeMediaItem(value: unknown, nextDraftId: () => string): ExhibitImage | null {
  if (typeof value === 'string') {
    const path = value.trim()
    if (!path) return null
    return { _draftId: nextDraftId(), path, type: mediaKindOf(path), viewerPos: { y: '0px' } }
  }
  if (!isPlainObject(value)) return null
  const raw = typeof value.path === 'string' && value.path.trim() ? value.path : value.file_name
  const path = typeof raw === 'string' ? raw.trim() : ''
  if (!path) return null
  const type = value.type === 'video' || value.type === 'image' ? value.type : mediaKindOf(path)
  const viewerPos = isPlainObject(value.viewerPos) ? value.viewerPos : {}
  return { _draftId: nextDraftId(), path, type, viewerPos: { y: normalizeCssLength(viewerPos.y, '0px') } }
}

export interface TpointRow extends Plain {
  _draftId: string
  key: string
}

export interface ButtonRow extends Plain {
  label: string
  video: string
  mode: string
  videoPos: { y: string }
}

function lengthOf(value: unknown, key: string, fallback: string): string {
  return normalizeCssLength(isPlainObject(value) ? value[key] : undefined, fallback)
}

function serializeIntro(intro: unknown): Plain {
  const i = isPlainObject(intro) ? intro : {}
  return { text: i.text || '', audio: i.audio || '', mode: introModeRule(i.mode) }
}

function serializeRows(rows: readonly Plain[] | undefined, keyOf: (row: Plain) => unknown, body: (row: Plain) => Plain): Plain {
  const out: Plain = {}
  for (const row of rows ?? []) setOwn(out, String(keyOf(row) ?? ''), body(row))
  return out
}

function serializeButton(row: Plain): Plain {
  return { video: row.video || '', mode: row.mode || 'once', videoPos: { y: lengthOf(row.videoPos, 'y', '0px') } }
}

function serializeTpoint(row: Plain): Plain {
  const copy = cloneJson(row)
  delete copy.key
  delete copy._draftId
  return copy
}

function serializeMedia(list: unknown): Plain[] {
  if (!Array.isArray(list)) return []
  return list
    .filter(isPlainObject)
    .map((m) => ({ path: m.path || '', type: m.type === 'video' ? 'video' : 'image', viewerPos: { y: lengthOf(m.viewerPos, 'y', '0px') } }))
    .filter((m) => m.path !== '')
}

/** The editable configuration and its row lists -> the document `save_exhibit_config` receives. */
export function serializeExhibitConfig(
  config: unknown,
  tpointRows: readonly Plain[] | undefined,
  buttonRows: readonly Plain[] | undefined,
  itemType: unknown,
): Plain {
  const c: Plain = isPlainObject(config) ? config : {}
  const type = normalizeItemType(itemType)
  const out: Plain = { name: c.name || '', title_name: !!c.title_name, intro: serializeIntro(c.intro) }
  const model: Plain = isPlainObject(c.model) ? c.model : {}
  if (type === 'm3d') {
    const anim: Plain = isPlainObject(c.plus_anim) ? c.plus_anim : {}
    const fps = numericValue(anim.fps)
    Object.assign(out, {
      plus: !!c.plus,
      model: { scale: scaleRule(model.scale) },
      hdrmap: c.hdrmap || DEFAULT_HDR_MAP,
      hdr_rotation: degreeRule(c.hdr_rotation),
      plus_anim: {
        fps: fps && Number.isFinite(fps) ? fps : 30,
        spite: Array.isArray(anim.spite) ? cloneJson(anim.spite) : [...DEFAULT_SPITE],
        idel: Array.isArray(anim.idel) ? cloneJson(anim.idel) : [...DEFAULT_IDEL],
      },
      plus_tpoints: serializeRows(tpointRows, (r) => r.key, serializeTpoint),
      buttons: serializeRows(buttonRows, (r) => r.label, serializeButton),
      buttonsPosition: {
        left: lengthOf(c.buttonsPosition, 'left', DEFAULT_BUTTONS_POSITION.left),
        top: lengthOf(c.buttonsPosition, 'top', DEFAULT_BUTTONS_POSITION.top),
      },
      render_quality: normalizeRenderQuality(c.render_quality || undefined),
      anim: { mode: animationModeRule(isPlainObject(c.anim) ? c.anim.mode : undefined) },
      im: serializeMedia(c.im),
    })
  } else if (type === 'vd') {
    out.video = normalizeVideoConfig(c.video)
  } else if (type === 'gaussian_test') {
    out.model = { scale: scaleRule(model.scale), position: position(model.position, offsetRule), rotation: position(model.rotation, degreeRule) }
  } else if (type === 'demo_test') {
    out.demo_scene = c.demo_scene === 'particles' ? 'particles' : 'earth'
  }
  return out
}
