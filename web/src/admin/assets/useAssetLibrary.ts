// The asset library's lists and what changes them: filters, groups, selection, batch moves and
// deletions, uploads. Card actions live in useAssetCardActions.
import { computed, onBeforeUnmount, ref, shallowRef } from 'vue'
import {
  createAssetGroup,
  deleteAsset,
  deleteAssetGroup,
  listAssetGroups,
  listAssets,
  moveAssetsToGroup,
  renameAssetGroup,
  uploadAssetFromPath,
} from '../../api/media'
import type { AssetGroup, AssetItem } from '../../api/types'
import { listen, openDialog, type PvqUnlisten } from '../../bridge'
import { confirmWarning, promptText, showFailure, showSuccess } from '../../shared/feedback'
import { chosenPaths, fileNameOf, repairedGroupFilter, uploadFilter } from '../../features/assetPicker/assetRules'
import { useAssetThumbnails } from '../../features/assetPicker/assetThumbnails'
import { filterCaption, repairedMoveTarget, selectedGroup as groupOf, totalSize } from './libraryRules'

export const IMAGE_UPDATED_EVENT = 'asset-library:image-updated'

const GROUP_NAME_REQUIRED = '分组名称不能为空'
const groupNameValidator = (value: string) => (value && value.trim() ? true : GROUP_NAME_REQUIRED)

export function useAssetLibrary() {
  // Thousands of records are only read: the list is replaced whole, never made deeply reactive.
  const assets = shallowRef<readonly AssetItem[]>([])
  const groups = ref<AssetGroup[]>([])
  const typeFilter = ref('')
  const search = ref('')
  const groupFilter = ref('all')
  const moveTarget = ref('ungrouped')
  // Ids in the order they were ticked.
  const selection = ref<number[]>([])
  const loading = ref(false)
  const uploading = ref(false)
  const thumbnails = useAssetThumbnails('library')
  // Only the newest list request may fill the grid.
  let listRequest = 0

  const selectedGroup = computed(() => groupOf(groupFilter.value, groups.value))
  const caption = computed(() => filterCaption(groupFilter.value, groups.value))
  const uploadGroupId = computed(() => selectedGroup.value?.id ?? null)
  const total = computed(() => totalSize(assets.value))
  const selectedSet = computed(() => new Set(selection.value))
  const allSelected = computed(() => assets.value.length > 0 && assets.value.every((a) => selectedSet.value.has(a.id)))

  /** Throws on failure: each caller names the action that failed. */
  async function loadGroups(): Promise<void> {
    groups.value = await listAssetGroups()
    moveTarget.value = repairedMoveTarget(moveTarget.value, groups.value)
    groupFilter.value = repairedGroupFilter(groupFilter.value, groups.value)
  }

  async function loadAssets(): Promise<void> {
    const mine = ++listRequest
    loading.value = true
    try {
      const list = await listAssets(typeFilter.value || null, search.value || null, groupFilter.value)
      if (mine !== listRequest) return
      assets.value = list
      selection.value = []
      thumbnails.load([]) // the grid starts each card's thumbnail as it comes into view
    } catch (error) {
      if (mine === listRequest) showFailure('加载资产列表失败: ', error)
    } finally {
      if (mine === listRequest) loading.value = false
    }
  }

  const loadBoth = () => Promise.all([loadGroups(), loadAssets()])

  // Start-up: both lists, then reloads whenever an image editor window saved.
  let unlisten: PvqUnlisten | null = null
  let unmounted = false
  async function start(): Promise<void> {
    await Promise.all([loadGroups().catch((error) => showFailure('加载分组失败: ', error)), loadAssets()])
    try {
      const stop = await listen(IMAGE_UPDATED_EVENT, () => {
        thumbnails.release()
        void loadAssets()
      })
      if (unmounted) stop()
      else unlisten = stop
    } catch (error) {
      console.error('[AssetLibrary] 监听图片更新失败:', error)
    }
  }
  onBeforeUnmount(() => {
    unmounted = true
    unlisten?.()
    unlisten = null
  })

  function chooseGroup(value: string): void {
    if (value === groupFilter.value) return
    groupFilter.value = value
    void loadAssets()
  }

  function clearSearch(): void {
    search.value = ''
    void loadAssets()
  }

  async function createGroup(): Promise<void> {
    try {
      const name = await promptText('请输入分组名称', '新建分组', {
        confirmButtonText: '创建',
        cancelButtonText: '取消',
        inputPlaceholder: '例如：展台视频 / 默认模型 / 客户A',
        inputValidator: groupNameValidator,
      })
      if (name === null) return
      await createAssetGroup(name)
      showSuccess('分组已创建')
      await loadGroups()
    } catch (error) {
      showFailure('创建分组失败: ', error)
    }
  }

  async function renameGroup(): Promise<void> {
    const group = selectedGroup.value
    if (!group) return
    try {
      const name = await promptText('请输入新的分组名称', '重命名分组', {
        confirmButtonText: '保存',
        cancelButtonText: '取消',
        inputValue: group.name,
        inputValidator: groupNameValidator,
      })
      if (name === null) return
      await renameAssetGroup(group.id, name)
      showSuccess('分组已重命名')
      await loadBoth()
    } catch (error) {
      showFailure('重命名分组失败: ', error)
    }
  }

  async function deleteGroup(): Promise<void> {
    const group = selectedGroup.value
    if (!group) return
    try {
      if (!(await confirmWarning(`确定删除分组 "${group.name}" 吗？该分组下资产会回到未分组。`, '删除分组'))) return
      await deleteAssetGroup(group.id)
      groupFilter.value = 'ungrouped'
      showSuccess('分组已删除，组内资产已回到未分组')
      await loadBoth()
    } catch (error) {
      showFailure('删除分组失败: ', error)
    }
  }

  function setSelected(id: number, on: boolean): void {
    const has = selectedSet.value.has(id)
    if (on && !has) selection.value = [...selection.value, id]
    else if (!on && has) selection.value = selection.value.filter((x) => x !== id)
  }

  function renamed(id: number, name: string): void {
    assets.value = assets.value.map((a) => (a.id === id ? { ...a, name } : a))
  }

  const toggleSelected = (id: number) => setSelected(id, !selectedSet.value.has(id))
  const selectAll = () => (selection.value = assets.value.map((a) => a.id))
  const clearSelection = () => (selection.value = [])

  async function moveSelected(): Promise<void> {
    const ids = [...selection.value]
    if (ids.length === 0) return
    try {
      await moveAssetsToGroup(ids, moveTarget.value === 'ungrouped' ? null : Number(moveTarget.value))
      showSuccess(`已移动 ${ids.length} 个资源`)
      await loadAssets()
    } catch (error) {
      showFailure('移动分组失败: ', error)
    }
  }

  /** Deletes one after another; a failure stops there, says why, and the list shows what is left. */
  async function deleteEach(ids: number[]): Promise<boolean> {
    try {
      for (const id of ids) {
        await deleteAsset(id)
        setSelected(id, false)
      }
      return true
    } catch (error) {
      showFailure('删除失败: ', error)
      return false
    } finally {
      await loadAssets()
    }
  }

  async function deleteSelected(): Promise<void> {
    const ids = [...selection.value]
    if (ids.length === 0) return
    if (!(await confirmWarning(`确定删除选中的 ${ids.length} 个资源？`, '批量删除'))) return
    if (await deleteEach(ids)) showSuccess(`已删除 ${ids.length} 个资源`)
  }

  async function deleteOne(asset: AssetItem): Promise<void> {
    if (!(await confirmWarning(`确定删除 "${asset.name}"？此操作不可恢复。`, '删除确认'))) return
    if (await deleteEach([asset.id])) showSuccess('已删除')
  }

  async function upload(): Promise<void> {
    const paths = chosenPaths(await openDialog({ multiple: true, filters: [uploadFilter('')] }))
    if (paths.length === 0) return
    uploading.value = true
    try {
      let count = 0
      for (const path of paths) {
        try {
          await uploadAssetFromPath(path, null, null, uploadGroupId.value)
          count++
        } catch (error) {
          showFailure(`上传失败 (${fileNameOf(path)}): `, error)
        }
      }
      if (count > 0) {
        showSuccess(`成功上传 ${count} 个文件`)
        await loadAssets()
      }
    } finally {
      uploading.value = false
    }
  }

  return {
    assets,
    groups,
    typeFilter,
    search,
    groupFilter,
    moveTarget,
    selection,
    selectedSet,
    allSelected,
    loading,
    uploading,
    thumbnails,
    selectedGroup,
    caption,
    total,
    start,
    loadAssets,
    chooseGroup,
    clearSearch,
    createGroup,
    renameGroup,
    deleteGroup,
    setSelected,
    renamed,
    toggleSelected,
    selectAll,
    clearSelection,
    moveSelected,
    deleteSelected,
    deleteOne,
    upload,
  }
}

export type AssetLibraryState = ReturnType<typeof useAssetLibrary>
