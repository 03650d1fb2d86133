// Accessors over a loaded model's parts: the meshes, their materials and geometry, and the
// textures with their sizes, names and sources.
import * as THREE from 'three'
import { trimmedName } from './formats'

export function materialsOf(mesh: THREE.Mesh): THREE.Material[] {
  const m = mesh.material
  return (Array.isArray(m) ? m : [m]).filter(Boolean)
}

export function isMesh(object: THREE.Object3D): object is THREE.Mesh {
  return (object as THREE.Mesh).isMesh === true
}

export function texturesOf(material: THREE.Material): { key: string; texture: THREE.Texture }[] {
  const out: { key: string; texture: THREE.Texture }[] = []
  for (const [key, value] of Object.entries(material)) {
    if (value && (value as THREE.Texture).isTexture) out.push({ key, texture: value as THREE.Texture })
  }
  return out
}

export function vertexCountOf(geometry: THREE.BufferGeometry): number {
  return geometry.getAttribute('position')?.count ?? 0
}

export function triangleCountOf(geometry: THREE.BufferGeometry): number {
  const index = geometry.getIndex()
  return Math.floor((index ? index.count : vertexCountOf(geometry)) / 3)
}

export function geometryBytesOf(geometry: THREE.BufferGeometry): number {
  let bytes = geometry.getIndex()?.array.byteLength ?? 0
  for (const attribute of Object.values(geometry.attributes)) {
    const array = (attribute as THREE.BufferAttribute).array
    if (array) bytes += array.byteLength
  }
  return bytes
}

function imagesOf(texture: THREE.Texture): { width?: number; height?: number; src?: string }[] {
  const image = texture.source?.data ?? texture.image
  if (!image) return []
  return Array.isArray(image) ? image : [image]
}

export function textureBytesOf(texture: THREE.Texture): number {
  return imagesOf(texture).reduce((sum, img) => sum + (img?.width ?? 0) * (img?.height ?? 0) * 4, 0)
}

export function textureSize(texture: THREE.Texture): { width: number; height: number } | null {
  const image = imagesOf(texture)[0]
  return image?.width && image?.height ? { width: image.width, height: image.height } : null
}

export function textureSourceUrl(texture: THREE.Texture): string {
  const image = imagesOf(texture)[0] as { src?: string; currentSrc?: string } | undefined
  return image?.currentSrc || image?.src || ''
}

export function textureName(texture: THREE.Texture, n: number): string {
  const name = texture.name?.trim()
  if (name) return name
  const url = textureSourceUrl(texture)
  if (!url || url.startsWith('blob:') || url.startsWith('data:')) return `Texture ${n}`
  return url.split(/[\\/]/).pop() || `Texture ${n}`
}

export function textureSourceText(texture: THREE.Texture): string {
  const url = textureSourceUrl(texture)
  if (!url) return '嵌入式纹理'
  if (url.startsWith('blob:')) return '嵌入式纹理 / Blob'
  if (url.startsWith('data:')) return '嵌入式纹理 / Data URI'
  return url
}

export function hierarchyPath(object: THREE.Object3D): string {
  const names: string[] = []
  for (let o: THREE.Object3D | null = object; o; o = o.parent) names.unshift(trimmedName(o.name, o.type))
  return names.join(' / ')
}

export function materialsInSubtree(object: THREE.Object3D): Set<THREE.Material> {
  const out = new Set<THREE.Material>()
  object.traverse((o) => {
    if (isMesh(o)) for (const m of materialsOf(o)) out.add(m)
  })
  return out
}

/** The ids of the meshes under `root` that use one of `materials`. */
export function meshesUsing(root: THREE.Object3D | undefined, materials: Set<THREE.Material>): Set<string> {
  const ids = new Set<string>()
  root?.traverse((o) => {
    if (isMesh(o) && materialsOf(o).some((m) => materials.has(m))) ids.add(o.uuid)
  })
  return ids
}
