// Derived values of the asset library page: captions, editability, size and date texts, the
// re-encoding message and the image editor's window.
import type { PvqWindowOptions } from '../../bridge'
import type { AssetGroup, AssetItem } from '../../api/types'
import { formatSize } from '../../shared/format'

export const ASSET_TYPES = [
  { value: 'model', label: '模型', tag: 'primary' },
  { value: 'video', label: '视频', tag: 'warning' },
  { value: 'audio', label: '音频', tag: 'success' },
  { value: 'image', label: '图片', tag: 'info' },
] as const

export function typeLabel(assetType: string): string {
  return ASSET_TYPES.find((t) => t.value === assetType)?.label ?? assetType
}

export type TagType = (typeof ASSET_TYPES)[number]['tag']

export function typeTag(assetType: string): TagType {
  return ASSET_TYPES.find((t) => t.value === assetType)?.tag ?? 'info'
}

export function selectedGroup(groupFilter: string, groups: readonly AssetGroup[]): AssetGroup | null {
  if (groupFilter === 'all' || groupFilter === 'ungrouped') return null
  return groups.find((g) => String(g.id) === groupFilter) ?? null
}

export function filterCaption(groupFilter: string, groups: readonly AssetGroup[]): string {
  if (groupFilter === 'ungrouped') return '未分组'
  return selectedGroup(groupFilter, groups)?.name ?? '全部目录'
}

/** The move target after a group load: a vanished group falls back to "ungrouped". */
export function repairedMoveTarget(target: string, groups: readonly AssetGroup[]): string {
  if (target === 'ungrouped') return target
  return groups.some((g) => String(g.id) === target) ? target : 'ungrouped'
}

export function totalSize(assets: readonly AssetItem[]): number {
  return assets.reduce((sum, a) => sum + (Number(a.file_size) || 0), 0)
}

/** ".png" for "C:\x\a.PNG"; empty when the name has no dot or only a leading one. */
export function extensionOf(path: string): string {
  const name =
    String(path ?? '')
      .replace(/\\/g, '/')
      .split('/')
      .pop() ?? ''
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot).toLowerCase() : ''
}

const EDITABLE_IMAGES = ['.png', '.jpg', '.jpeg']

export function isImageEditable(asset: AssetItem): boolean {
  if (asset.asset_type !== 'image') return false
  return EDITABLE_IMAGES.includes(extensionOf(asset.original_name || asset.file_path || asset.name))
}

export function isBlenderCapable(asset: AssetItem): boolean {
  return (
    asset.asset_type === 'model' &&
    String(asset.file_path || asset.name || '')
      .toLowerCase()
      .endsWith('.glb')
  )
}

/** "2026-01-02T03:04:05" -> "2026-01-02 03:04". */
export function dateText(createdAt: string | null | undefined): string {
  return createdAt ? createdAt.replace('T', ' ').slice(0, 16) : ''
}

export function compressMessage(oldSize: number | null | undefined, newSize: number | null | undefined): string {
  const before = Number(oldSize) || 0
  const after = Number(newSize) || 0
  const saved = Math.max(before - after, 0)
  if (saved <= 0) return `压缩完成，当前大小 ${formatSize(after)}`
  const percent = before > 0 ? (((before - after) / before) * 100).toFixed(1) : '0.0'
  return `压缩完成，节省 ${formatSize(saved)}（${percent}%）`
}

export const IMAGE_EDITOR_PREFIX = 'image-editor-'

/** The image editor window of an asset: its label and what the shell creates it with. */
export function imageEditorWindow(asset: AssetItem): { label: string; options: PvqWindowOptions } {
  const query = new URLSearchParams()
  query.set('assetId', String(asset.id))
  query.set('assetPath', asset.file_path ?? '')
  query.set('assetName', asset.name ?? '')
  if (asset.preview_path) query.set('previewPath', asset.preview_path)
  return {
    label: `${IMAGE_EDITOR_PREFIX}${asset.id}`,
    options: {
      url: `index.html#/test-image?${query.toString()}`,
      title: `${asset.name} - 图片编辑`,
      width: 1480,
      height: 940,
      minWidth: 1180,
      minHeight: 780,
      center: true,
      resizable: true,
    },
  }
}
