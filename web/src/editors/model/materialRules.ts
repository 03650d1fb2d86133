// Rules of the material editor that need no scene: the edit tables, colour and number checks,
// the form, and how a new texture takes its settings.
import * as THREE from 'three'
import { clamp } from '../../shared/base'

export interface NumericProp {
  key: string
  label: string
  min: number
  max: number
  step: number
}

export const NUMERIC_PROPS: NumericProp[] = [
  { key: 'emissiveIntensity', label: '发光强度', min: 0, max: 10, step: 0.01 },
  { key: 'metalness', label: '金属度', min: 0, max: 1, step: 0.01 },
  { key: 'roughness', label: '粗糙度', min: 0, max: 1, step: 0.01 },
  { key: 'opacity', label: '透明度', min: 0, max: 1, step: 0.01 },
  { key: 'alphaTest', label: '透明裁切', min: 0, max: 1, step: 0.01 },
  { key: 'envMapIntensity', label: '环境反射', min: 0, max: 10, step: 0.01 },
  { key: 'aoMapIntensity', label: 'AO 强度', min: 0, max: 10, step: 0.01 },
  { key: 'lightMapIntensity', label: '光照贴图强度', min: 0, max: 10, step: 0.01 },
  { key: 'bumpScale', label: '凹凸强度', min: -2, max: 2, step: 0.01 },
  { key: 'displacementScale', label: '置换强度', min: -2, max: 2, step: 0.01 },
  { key: 'displacementBias', label: '置换偏移', min: -2, max: 2, step: 0.01 },
  { key: 'transmission', label: '透射', min: 0, max: 1, step: 0.01 },
  { key: 'ior', label: '折射率', min: 1, max: 2.333, step: 0.001 },
  { key: 'thickness', label: '厚度', min: 0, max: 10, step: 0.01 },
  { key: 'clearcoat', label: '清漆', min: 0, max: 1, step: 0.01 },
  { key: 'clearcoatRoughness', label: '清漆粗糙度', min: 0, max: 1, step: 0.01 },
]

export interface TextureSlot {
  key: string
  label: string
  colorSpace: string
}

export const TEXTURE_SLOTS: TextureSlot[] = [
  { key: 'map', label: '基础色贴图', colorSpace: THREE.SRGBColorSpace },
  { key: 'emissiveMap', label: '发光贴图', colorSpace: THREE.SRGBColorSpace },
  { key: 'normalMap', label: '法线贴图', colorSpace: THREE.NoColorSpace },
  { key: 'metalnessMap', label: '金属度贴图', colorSpace: THREE.NoColorSpace },
  { key: 'roughnessMap', label: '粗糙度贴图', colorSpace: THREE.NoColorSpace },
  { key: 'aoMap', label: 'AO 贴图', colorSpace: THREE.NoColorSpace },
  { key: 'alphaMap', label: '透明贴图', colorSpace: THREE.NoColorSpace },
  { key: 'bumpMap', label: '凹凸贴图', colorSpace: THREE.NoColorSpace },
  { key: 'displacementMap', label: '置换贴图', colorSpace: THREE.NoColorSpace },
  { key: 'lightMap', label: '光照贴图', colorSpace: THREE.NoColorSpace },
]

export const SIDE_OPTIONS = [
  { label: '正面', value: THREE.FrontSide },
  { label: '背面', value: THREE.BackSide },
  { label: '双面', value: THREE.DoubleSide },
]
export const WRAP_OPTIONS = [
  { label: 'Clamp', value: THREE.ClampToEdgeWrapping },
  { label: 'Repeat', value: THREE.RepeatWrapping },
  { label: 'Mirror', value: THREE.MirroredRepeatWrapping },
]
export const COLOR_SPACE_OPTIONS = [
  { label: '默认', value: THREE.NoColorSpace },
  { label: 'sRGB', value: THREE.SRGBColorSpace },
  { label: 'Linear sRGB', value: THREE.LinearSRGBColorSpace },
]

export function sideText(side: number | undefined): string {
  return SIDE_OPTIONS.find((o) => o.value === side)?.label ?? `Side ${side}`
}

export function wrapText(wrap: number | undefined): string {
  if (wrap === THREE.RepeatWrapping) return 'Repeat'
  if (wrap === THREE.MirroredRepeatWrapping) return 'Mirror'
  return 'Clamp'
}

export function colorSpaceText(space: string | undefined | null): string {
  if (space === undefined || space === null) return '默认色域'
  if (space === THREE.SRGBColorSpace) return 'sRGB'
  if (space === THREE.LinearSRGBColorSpace) return 'Linear sRGB'
  if (space === THREE.NoColorSpace) return '未指定色域'
  return space
}

/** Six hex digits with an optional "#", as "#rrggbb"; null for anything else. */
export function parseHexColor(text: string): string | null {
  const t = text.trim()
  const m = /^#?([0-9a-fA-F]{6})$/.exec(t)
  return m ? `#${m[1].toLowerCase()}` : null
}

export function finiteNumber(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  return Number.isFinite(n) ? n : null
}

export function clampNumeric(prop: NumericProp, value: number): number {
  return clamp(value, prop.min, prop.max)
}

export function changed(a: number, b: number): boolean {
  return Math.abs(a - b) >= 0.000001
}

type AnyMaterial = THREE.Material & Record<string, unknown>

export function hasProp(material: THREE.Material, key: string): boolean {
  return key in material && (material as AnyMaterial)[key] !== undefined
}

/** Setting the opacity below 1 switches transparency on; raising it never switches it off. */
export function applyOpacity(material: THREE.Material, opacity: number): void {
  material.opacity = opacity
  if (opacity < 1 && hasProp(material, 'transparent')) material.transparent = true
}

/** Clearing the alpha map switches transparency off only for an opaque material. */
export function clearSlot(material: THREE.Material, slot: string): void {
  const m = material as AnyMaterial
  m[slot] = null
  if (slot === 'alphaMap' && material.opacity >= 1 && hasProp(material, 'transparent')) material.transparent = false
}

/** A new texture takes its slot's settings from the texture it replaces, or the slot defaults. */
export function carryTextureSettings(next: THREE.Texture, previous: THREE.Texture | null, slot: TextureSlot): void {
  if (previous) {
    next.colorSpace = previous.colorSpace
    next.flipY = previous.flipY
    next.wrapS = previous.wrapS
    next.wrapT = previous.wrapT
    next.repeat.copy(previous.repeat)
    next.offset.copy(previous.offset)
    next.center.copy(previous.center)
    next.rotation = previous.rotation
  } else {
    next.colorSpace = slot.colorSpace
    next.flipY = false
    next.wrapS = THREE.ClampToEdgeWrapping
    next.wrapT = THREE.ClampToEdgeWrapping
    next.repeat.set(1, 1)
    next.offset.set(0, 0)
    next.center.set(0, 0)
    next.rotation = 0
  }
  next.needsUpdate = true
}

export interface MaterialForm {
  name: string
  color: string
  emissive: string
  normalScaleX: number
  normalScaleY: number
  transparent: boolean
  depthWrite: boolean
  wireframe: boolean
  side: number
  [key: string]: string | number | boolean
}

export function defaultForm(): MaterialForm {
  const form: MaterialForm = {
    name: '',
    color: '#ffffff',
    emissive: '#000000',
    normalScaleX: 1,
    normalScaleY: 1,
    transparent: false,
    depthWrite: true,
    wireframe: false,
    side: 0,
  }
  const defaults: Record<string, number> = {
    emissiveIntensity: 1,
    metalness: 0,
    roughness: 1,
    opacity: 1,
    alphaTest: 0,
    envMapIntensity: 1,
    aoMapIntensity: 1,
    lightMapIntensity: 1,
    bumpScale: 1,
    displacementScale: 1,
    displacementBias: 0,
    transmission: 0,
    ior: 1.5,
    thickness: 0,
    clearcoat: 0,
    clearcoatRoughness: 0,
  }
  return Object.assign(form, defaults)
}

function round(n: number, digits: number): number {
  const f = 10 ** digits
  return Math.round(n * f) / f
}

export function formOf(material: THREE.Material | null): MaterialForm {
  const form = defaultForm()
  if (!material) return form
  const m = material as AnyMaterial
  form.name = material.name ?? ''
  if (m.color instanceof THREE.Color) form.color = `#${m.color.getHexString()}`
  if (m.emissive instanceof THREE.Color) form.emissive = `#${m.emissive.getHexString()}`
  for (const prop of NUMERIC_PROPS) {
    const v = m[prop.key]
    if (typeof v === 'number') form[prop.key] = round(v, prop.key === 'ior' ? 3 : 2)
  }
  if (m.normalScale instanceof THREE.Vector2) {
    form.normalScaleX = round(m.normalScale.x, 2)
    form.normalScaleY = round(m.normalScale.y, 2)
  }
  form.transparent = Boolean(material.transparent)
  form.wireframe = Boolean(m.wireframe)
  form.depthWrite = material.depthWrite === undefined ? true : material.depthWrite
  form.side = material.side ?? 0
  return form
}

export function materialLabel(material: THREE.Material, position: number): string {
  return material.name.trim() || `${material.type} ${position}`
}
