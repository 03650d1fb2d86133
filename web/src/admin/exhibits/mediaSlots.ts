// The dialog's media slots (model or test file, video, preview image): their texts and accepted
// extensions, and the rules for dropped files and the path an upload links.
import type { AssetItem } from '../../api/types'

export type SlotKey = 'model' | 'video' | 'preview'

export interface MediaSlot {
  key: SlotKey
  field: 'model_path' | 'video_path' | 'preview_path'
  fileType: 'model' | 'video' | 'image'
  pickerTitle: string
  extensions: readonly string[]
  wrongFormat: string
  pickedMessage: string
  uploadedMessage: string
}

export const MEDIA_SLOTS: Readonly<Record<SlotKey, MediaSlot>> = {
  model: {
    key: 'model',
    field: 'model_path',
    fileType: 'model',
    pickerTitle: '选择模型/测试文件',
    extensions: ['glb', 'blend', 'gltf', 'obj', 'fbx', 'ply', 'splat', 'spz', 'ksplat'],
    wrongFormat: '不支持的文件格式，请上传 .glb, .blend, .gltf, .obj, .fbx, .ply, .splat, .spz 或 .ksplat 文件',
    pickedMessage: '文件已从资产库关联',
    uploadedMessage: '文件已上传到资产库并关联',
  },
  video: {
    key: 'video',
    field: 'video_path',
    fileType: 'video',
    pickerTitle: '选择视频',
    extensions: ['mp4', 'webm', 'mov'],
    wrongFormat: '不支持的文件格式，请上传 .mp4, .webm 或 .mov 文件',
    pickedMessage: '视频已从资产库关联',
    uploadedMessage: '视频已上传到资产库并关联',
  },
  preview: {
    key: 'preview',
    field: 'preview_path',
    fileType: 'image',
    pickerTitle: '选择预览图',
    extensions: ['jpg', 'jpeg', 'png', 'webp'],
    wrongFormat: '不支持的文件格式，请上传 .jpg, .jpeg, .png 或 .webp 文件',
    pickedMessage: '预览图已从资产库关联',
    uploadedMessage: '预览图已上传到资产库并关联',
  },
}

/** Texts of the model/test-file slot, which depend on the type. */
export function modelSlotTexts(itemType: string): { label: string; placeholder: string; hint: string } {
  if (itemType === 'gaussian_test') {
    return {
      label: '测试文件',
      placeholder: '请选择高斯测试文件 (.ply, .splat, .spz, .ksplat, .glb, .blend, .gltf, .obj, .fbx) 或拖拽到此处',
      hint: '拖拽高斯测试文件到此处上传到资产库',
    }
  }
  return {
    label: '模型文件',
    placeholder: '请选择模型文件 (.glb, .blend, .gltf, .obj, .fbx, .ply, .splat, .spz, .ksplat) 或拖拽到此处',
    hint: '拖拽模型文件到此处上传到资产库',
  }
}

/** Lower-cased text after the last "."; the empty text without one. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}

export function slotAccepts(slot: MediaSlot, fileName: string): boolean {
  return slot.extensions.includes(extensionOf(fileName))
}

/** A dropped file without a local path is read into memory; above this it is refused. */
export const MAX_DROP_BYTES_WITHOUT_PATH = 64 * 1024 * 1024

export const NO_PATH_TOO_LARGE = '当前拖拽文件未提供本地路径，无法安全上传大文件。请改用资产库上传按钮选择文件。'

/** A drop's path is used only when absolute: drive letter and ":/", or "//", or "/". */
export function absoluteDropPath(path: string | null | undefined): string | null {
  if (!path) return null
  const p = path.replace(/\\/g, '/')
  return /^[A-Za-z]:\//.test(p) || p.startsWith('/') ? p : null
}

/**
 * The first local file of a `text/uri-list` drop as an absolute path. Only `file:` URIs on this
 * machine count: a remote host's file is not ours to copy.
 */
export function pathFromUriList(text: string | null | undefined): string | null {
  if (!text) return null
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim()
    if (!line || line.startsWith('#')) continue
    let url: URL
    try {
      url = new URL(line)
    } catch {
      return null
    }
    if (url.protocol !== 'file:' || (url.hostname && url.hostname !== 'localhost')) return null
    try {
      return absoluteDropPath(decodeURIComponent(url.pathname))
    } catch {
      return null
    }
  }
  return null
}

/** The path an upload links: an image's thumbnail for the preview slot when there is one. */
export function uploadedPathToLink(slot: MediaSlot, asset: Pick<AssetItem, 'file_path' | 'preview_path'>): string {
  return slot.key === 'preview' && asset.preview_path ? asset.preview_path : asset.file_path
}
