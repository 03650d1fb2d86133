// Material snapshots for undo: every value the editor can change, textures kept as copies that
// share their image data, so later edits of the live textures never reach a stored state.
import * as THREE from 'three'
import { NUMERIC_PROPS, TEXTURE_SLOTS, hasProp } from './materialRules'

type AnyMaterial = THREE.Material & Record<string, unknown>

export interface MaterialSnapshot {
  name: string
  color: string | null
  emissive: string | null
  numbers: Record<string, number>
  normalScale: { x: number; y: number } | null
  transparent: boolean
  depthWrite: boolean
  wireframe: boolean
  side: number
  textures: Record<string, THREE.Texture | null>
}

function copyTexture(texture: THREE.Texture | null | undefined): THREE.Texture | null {
  if (!texture) return null
  // clone() shares the Source (the image data) and copies the sampling settings.
  return texture.clone()
}

export function takeSnapshot(material: THREE.Material): MaterialSnapshot {
  const m = material as AnyMaterial
  const numbers: Record<string, number> = {}
  for (const prop of NUMERIC_PROPS) if (typeof m[prop.key] === 'number') numbers[prop.key] = m[prop.key] as number
  const textures: Record<string, THREE.Texture | null> = {}
  for (const slot of TEXTURE_SLOTS) if (slot.key in m) textures[slot.key] = copyTexture(m[slot.key] as THREE.Texture | null)
  return {
    name: material.name,
    color: m.color instanceof THREE.Color ? `#${m.color.getHexString()}` : null,
    emissive: m.emissive instanceof THREE.Color ? `#${m.emissive.getHexString()}` : null,
    numbers,
    normalScale: m.normalScale instanceof THREE.Vector2 ? { x: m.normalScale.x, y: m.normalScale.y } : null,
    transparent: material.transparent,
    depthWrite: material.depthWrite,
    wireframe: Boolean(m.wireframe),
    side: material.side,
    textures,
  }
}

export function restoreSnapshot(material: THREE.Material, snap: MaterialSnapshot): void {
  const m = material as AnyMaterial
  material.name = snap.name
  if (m.color instanceof THREE.Color && snap.color) m.color.set(snap.color)
  if (m.emissive instanceof THREE.Color && snap.emissive) m.emissive.set(snap.emissive)
  for (const [key, value] of Object.entries(snap.numbers)) if (hasProp(material, key)) m[key] = value
  if (m.normalScale instanceof THREE.Vector2 && snap.normalScale) m.normalScale.set(snap.normalScale.x, snap.normalScale.y)
  if (hasProp(material, 'transparent')) material.transparent = snap.transparent
  if (hasProp(material, 'depthWrite')) material.depthWrite = snap.depthWrite
  if (hasProp(material, 'wireframe')) m.wireframe = snap.wireframe
  if (snap.side !== undefined) material.side = snap.side as THREE.Side
  for (const [slot, texture] of Object.entries(snap.textures)) m[slot] = copyTexture(texture)
  material.needsUpdate = true
}
