// Rules the asset picker and the asset library share: upload filters by file type, dialog titles,
// file names of chosen paths.
import type { PvqDialogFilter } from '../../bridge'

export type AssetFileType = 'model' | 'video' | 'audio' | 'image'

const UPLOAD_FILTERS: Record<AssetFileType, PvqDialogFilter> = {
  model: { name: '模型文件', extensions: ['glb', 'blend', 'gltf', 'obj', 'fbx', 'ply', 'splat', 'spz', 'ksplat'] },
  video: { name: '视频文件', extensions: ['mp4', 'webm', 'mov'] },
  audio: { name: '音频文件', extensions: ['mp3', 'wav'] },
  image: { name: '图片文件', extensions: ['jpg', 'jpeg', 'png', 'webp'] },
}

const ALL_SUPPORTED: PvqDialogFilter = {
  name: '所有支持的文件',
  extensions: Object.values(UPLOAD_FILTERS).flatMap((f) => f.extensions),
}

const TITLES: Record<AssetFileType, string> = {
  model: '选择模型',
  video: '选择视频',
  audio: '选择音频',
  image: '选择图片',
}

function knownType(fileType: string | null | undefined): fileType is AssetFileType {
  return !!fileType && Object.hasOwn(UPLOAD_FILTERS, fileType)
}

/** The open dialog's filter for uploads of this file type; every supported extension otherwise. */
export function uploadFilter(fileType?: string | null): PvqDialogFilter {
  const f = knownType(fileType) ? UPLOAD_FILTERS[fileType] : ALL_SUPPORTED
  return { name: f.name, extensions: [...f.extensions] }
}

export function pickerTitle(fileType?: string | null, title?: string | null): string {
  if (title) return title
  return knownType(fileType) ? TITLES[fileType] : '选择资源'
}

/** The part of a path after its last '/' or '\'. */
export function fileNameOf(path: string): string {
  return (
    String(path ?? '')
      .split(/[/\\]/)
      .pop() ?? ''
  )
}

/** Group of new uploads: none for "all" and "ungrouped", else the filtered group's id. */
export function uploadGroupId(groupFilter: string, groups: readonly { id: number }[]): number | null {
  if (groupFilter === 'all' || groupFilter === 'ungrouped') return null
  return groups.find((g) => String(g.id) === groupFilter)?.id ?? null
}

/** The group filter after a group load: a filter naming a vanished group falls back to "all". */
export function repairedGroupFilter(groupFilter: string, groups: readonly { id: number }[]): string {
  if (groupFilter === 'all' || groupFilter === 'ungrouped') return groupFilter
  return groups.some((g) => String(g.id) === groupFilter) ? groupFilter : 'all'
}

/** Paths the open dialog answered, as a list (nothing when cancelled). */
export function chosenPaths(answer: string | string[] | null): string[] {
  if (!answer) return []
  return (Array.isArray(answer) ? answer : [answer]).filter(Boolean)
}
