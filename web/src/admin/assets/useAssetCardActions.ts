// What a card of the asset library does by itself: rename inline, re-encode a video, open a model
// in Blender, open an image in its editor window.
import { ref } from 'vue'
import { compressVideoAsset, openModelAssetInBlender, renameAsset } from '../../api/media'
import type { AssetItem } from '../../api/types'
import { createWindow, showAndFocusWindow, windowExists } from '../../bridge'
import { confirmWarning, showFailure, showSuccess } from '../../shared/feedback'
import { showLibraryBlenderHint } from '../../shared/blenderHint'
import { compressMessage, imageEditorWindow, isBlenderCapable } from './libraryRules'

/** `renamed` shows a stored new name on its card without a reload. */
export function useAssetCardActions(reload: () => Promise<void>, renamed: (id: number, name: string) => void) {
  const renamingId = ref<number | null>(null)
  const renameText = ref('')
  const compressing = ref(new Set<number>())
  const opening = ref(new Set<number>())

  function startRename(asset: AssetItem): void {
    renamingId.value = asset.id
    renameText.value = asset.name
  }

  async function commitRename(asset: AssetItem): Promise<void> {
    // Enter and the blur that follows both commit: only the first one counts.
    if (renamingId.value !== asset.id) return
    renamingId.value = null
    const name = renameText.value.trim()
    if (!name || name === asset.name) return
    try {
      await renameAsset(asset.id, name)
      renamed(asset.id, name)
      showSuccess('重命名成功')
    } catch (error) {
      showFailure('重命名失败: ', error)
    }
  }

  function mark(set: typeof compressing, id: number, on: boolean): void {
    const next = new Set(set.value)
    if (on) next.add(id)
    else next.delete(id)
    set.value = next
  }

  async function compress(asset: AssetItem): Promise<void> {
    if (compressing.value.has(asset.id)) return
    const confirmed = await confirmWarning(
      `确定压缩视频 "${asset.name}" 吗？将使用 FFmpeg 按 CRF 25 重新编码，并直接覆盖原文件。此操作不可恢复。`,
      '压缩视频',
      { confirmButtonText: '开始压缩', cancelButtonText: '取消' },
    )
    if (!confirmed || compressing.value.has(asset.id)) return
    mark(compressing, asset.id, true)
    try {
      const result = await compressVideoAsset(asset.id)
      await reload()
      showSuccess(compressMessage(result?.old_size, result?.new_size))
    } catch (error) {
      showFailure('压缩失败: ', error)
    } finally {
      mark(compressing, asset.id, false)
    }
  }

  async function openInBlender(asset: AssetItem): Promise<void> {
    if (!isBlenderCapable(asset) || opening.value.has(asset.id)) return
    mark(opening, asset.id, true)
    try {
      const result = await openModelAssetInBlender(asset.id)
      showSuccess(result?.blend_created ? `已创建并打开 ${asset.name}.blend` : `已打开 ${asset.name}.blend`)
      await showLibraryBlenderHint(result?.addon_path)
    } catch (error) {
      showFailure('打开 Blender 失败: ', error)
    } finally {
      mark(opening, asset.id, false)
    }
  }

  // A second click while the window is being created must not try to create it again.
  const creatingEditors = new Set<string>()

  async function openImageEditor(asset: AssetItem): Promise<void> {
    const { label, options } = imageEditorWindow(asset)
    if (creatingEditors.has(label)) return
    creatingEditors.add(label)
    try {
      if (await windowExists(label)) {
        await showAndFocusWindow(label)
        console.log('[AssetLibrary] 图片编辑窗口已打开，切换到前台:', label)
      } else {
        await createWindow(label, options)
      }
    } catch (error) {
      showFailure('打开图片编辑窗口失败: ', error)
    } finally {
      creatingEditors.delete(label)
    }
  }

  return { renamingId, renameText, compressing, opening, startRename, commitRename, compress, openInBlender, openImageEditor }
}
