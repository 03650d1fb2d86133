// What the editor reports about a loaded model: statistics, the editable materials of a subtree,
// and the asset summary of textures, materials, meshes and animations.
import * as THREE from 'three'
import { formatBytes, formatCount, formatTime, trimmedName } from './formats'
import {
  geometryBytesOf,
  hierarchyPath,
  isMesh,
  materialsOf,
  textureBytesOf,
  textureName,
  textureSize,
  textureSourceText,
  texturesOf,
  triangleCountOf,
  vertexCountOf,
} from './modelParts'
import { colorSpaceText, materialLabel, sideText, wrapText } from './materialRules'

export interface ModelStats {
  objectCount: number
  meshCount: number
  vertexCount: number
  triangleCount: number
  materialCount: number
  textureCount: number
  animationCount: number
  geometryBytes: number
  textureBytes: number
}

export function emptyStats(): ModelStats {
  return {
    objectCount: 0,
    meshCount: 0,
    vertexCount: 0,
    triangleCount: 0,
    materialCount: 0,
    textureCount: 0,
    animationCount: 0,
    geometryBytes: 0,
    textureBytes: 0,
  }
}

export function computeStats(scene: THREE.Object3D, clipCount: number): ModelStats {
  const stats = emptyStats()
  const materials = new Set<THREE.Material>()
  const textures = new Set<THREE.Texture>()
  scene.traverse((object) => {
    stats.objectCount++
    if (!isMesh(object)) return
    stats.meshCount++
    stats.vertexCount += vertexCountOf(object.geometry)
    stats.triangleCount += triangleCountOf(object.geometry)
    stats.geometryBytes += geometryBytesOf(object.geometry)
    for (const material of materialsOf(object)) {
      materials.add(material)
      for (const { texture } of texturesOf(material)) textures.add(texture)
    }
  })
  stats.materialCount = materials.size
  stats.textureCount = textures.size
  for (const texture of textures) stats.textureBytes += textureBytesOf(texture)
  stats.animationCount = clipCount
  return stats
}

export interface EditableMaterial {
  id: string
  label: string
  material: THREE.Material
  owners: Set<string>
  slots: { objectId: string; index: number }[]
}

/** The statistics bar's label and value pairs. */
export function statRows(stats: ModelStats): [string, string][] {
  return [
    ['对象 ', formatCount(stats.objectCount)],
    ['Mesh ', formatCount(stats.meshCount)],
    ['顶点 ', formatCount(stats.vertexCount)],
    ['三角形 ', formatCount(stats.triangleCount)],
    ['材质 ', formatCount(stats.materialCount)],
    ['纹理 ', formatCount(stats.textureCount)],
    ['动画 ', formatCount(stats.animationCount)],
    ['几何内存 ', formatBytes(stats.geometryBytes)],
    ['纹理内存 ', formatBytes(stats.textureBytes)],
  ]
}

/** The distinct materials of the meshes in a subtree, in first-seen order. */
export function editableMaterials(root: THREE.Object3D | null): EditableMaterial[] {
  const byMaterial = new Map<THREE.Material, EditableMaterial>()
  root?.traverse((object) => {
    if (!isMesh(object)) return
    materialsOf(object).forEach((material, index) => {
      let entry = byMaterial.get(material)
      if (!entry) {
        entry = { id: material.uuid, label: materialLabel(material, byMaterial.size + 1), material, owners: new Set(), slots: [] }
        byMaterial.set(material, entry)
      }
      entry.owners.add(trimmedName(object.name, object.type))
      entry.slots.push({ objectId: object.uuid, index })
    })
  })
  return [...byMaterial.values()]
}

const collator = new Intl.Collator('zh-CN')
const byName = (a: { name: string }, b: { name: string }) => collator.compare(a.name, b.name)

export interface TextureEntry {
  texture: THREE.Texture
  name: string
  bytes: number
  bytesText: string
  dimensions: string
  sourceText: string
  colorSpaceText: string
  wrapText: string
  flipY: boolean
  properties: string[]
  materials: Set<string>
  meshes: Set<string>
}
export interface MaterialEntry {
  name: string
  type: string
  transparent: boolean
  sideText: string
  colorText: string
  roughness: string
  metalness: string
  slots: string[]
  textureCount: number
  meshCount: number
  meshNames: string
}
export interface MeshEntry {
  name: string
  type: string
  geometryName: string
  vertexCount: number
  triangleCount: number
  materialCount: number
  materialNames: string[]
  visibilityText: string
  path: string
}
export interface AnimationEntry {
  id: string
  name: string
  rawName: string
  durationText: string
  trackCount: number
}
export interface AssetSummary {
  textures: TextureEntry[]
  materials: MaterialEntry[]
  meshes: MeshEntry[]
  animations: AnimationEntry[]
  sourceType: string
  boundingSize: string
  geometryCount: number
}

export function emptySummary(sourceType = ''): AssetSummary {
  return { textures: [], materials: [], meshes: [], animations: [], sourceType, boundingSize: '', geometryCount: 0 }
}

// A material's row before the meshes and textures that use it are counted.
function materialEntry(material: THREE.Material, name: string): MaterialEntry {
  const any = material as THREE.Material & { color?: THREE.Color; roughness?: number; metalness?: number }
  const slots = texturesOf(material)
    .map((t) => t.key)
    .sort()
  return {
    name,
    type: material.type,
    transparent: material.transparent,
    sideText: sideText(material.side),
    colorText: any.color instanceof THREE.Color ? `#${any.color.getHexString()}` : '无',
    roughness: (any.roughness ?? 0).toFixed(2),
    metalness: (any.metalness ?? 0).toFixed(2),
    slots,
    textureCount: 0,
    meshCount: 0,
    meshNames: '',
  }
}

// A texture's row before the slots, materials and meshes that use it are collected.
function textureEntry(texture: THREE.Texture, n: number): TextureEntry {
  const bytes = textureBytesOf(texture)
  const size = textureSize(texture)
  return {
    texture,
    name: textureName(texture, n),
    bytes,
    bytesText: formatBytes(bytes),
    dimensions: size ? `${size.width} × ${size.height}` : '未知尺寸',
    sourceText: textureSourceText(texture),
    colorSpaceText: colorSpaceText(texture.colorSpace),
    wrapText: `${wrapText(texture.wrapS)} / ${wrapText(texture.wrapT)}`,
    flipY: texture.flipY,
    properties: [],
    materials: new Set(),
    meshes: new Set(),
  }
}

export function summarize(
  scene: THREE.Object3D | null,
  clips: THREE.AnimationClip[],
  sourceType: string,
  shownRoot: THREE.Object3D | null,
): AssetSummary {
  const summary = emptySummary(sourceType)
  if (!scene) return summary
  const textures = new Map<THREE.Texture, TextureEntry>()
  const materials = new Map<THREE.Material, { entry: MaterialEntry; meshes: string[]; textures: Set<THREE.Texture> }>()
  const geometries = new Set<THREE.BufferGeometry>()
  scene.traverse((object) => {
    if (!isMesh(object)) return
    const meshName = trimmedName(object.name, object.type)
    geometries.add(object.geometry)
    const own = materialsOf(object)
    summary.meshes.push({
      name: meshName,
      type: object.type,
      geometryName: trimmedName(object.geometry.name, object.geometry.type || '未命名几何体'),
      vertexCount: vertexCountOf(object.geometry),
      triangleCount: triangleCountOf(object.geometry),
      materialCount: own.length,
      materialNames: [...new Set(own.map((m) => trimmedName(m.name, m.type)))],
      visibilityText: object.visible ? '显示中' : '已隐藏',
      path: hierarchyPath(object),
    })
    for (const material of own) {
      const materialName = trimmedName(material.name, material.type)
      let m = materials.get(material)
      if (!m) {
        m = { entry: materialEntry(material, materialName), meshes: [], textures: new Set() }
        materials.set(material, m)
      }
      m.meshes.push(meshName)
      for (const { key, texture } of texturesOf(material)) {
        m.textures.add(texture)
        let t = textures.get(texture)
        if (!t) {
          t = textureEntry(texture, textures.size + 1)
          textures.set(texture, t)
        }
        if (!t.properties.includes(key)) t.properties.push(key)
        t.materials.add(materialName)
        t.meshes.add(meshName)
      }
    }
  })
  for (const t of textures.values()) t.properties.sort()
  summary.textures = [...textures.values()].sort((a, b) => b.materials.size - a.materials.size || b.meshes.size - a.meshes.size || byName(a, b))
  summary.materials = [...materials.values()]
    .map(({ entry, meshes, textures: own }) => ({
      ...entry,
      textureCount: own.size,
      meshCount: meshes.length,
      meshNames: meshes.slice(0, 4).join(', '),
    }))
    .sort((a, b) => b.meshCount - a.meshCount || b.textureCount - a.textureCount || byName(a, b))
  summary.meshes.sort((a, b) => b.triangleCount - a.triangleCount || b.vertexCount - a.vertexCount || byName(a, b))
  summary.animations = clips.map((clip, i) => ({
    id: clip.uuid,
    name: clip.name || `动画 ${i + 1}`,
    rawName: clip.name || '未命名动画',
    durationText: formatTime(clip.duration),
    trackCount: clip.tracks.length,
  }))
  summary.geometryCount = geometries.size
  if (shownRoot) {
    const box = new THREE.Box3().setFromObject(shownRoot)
    if (!box.isEmpty()) {
      const size = box.getSize(new THREE.Vector3())
      summary.boundingSize = `${size.x.toFixed(2)} × ${size.y.toFixed(2)} × ${size.z.toFixed(2)}`
    }
  }
  return summary
}
