// The manager's list: loading with preview images, and the row actions that change the catalogue.
import { onBeforeUnmount, ref } from 'vue'
import { deleteExhibit, getExhibits, setDefaultExhibit, setExhibitEnabled, setExhibitLoopEnabled, updateExhibitOrders } from '../../api/catalogue'
import { getImageBlobUrl } from '../../api/paths'
import type { ExhibitItem } from '../../api/types'
import { concurrencyLimit } from '../../shared/base'
import { showFailure, showSuccess } from '../../shared/feedback'
import { reorder } from './exhibitRules'

export interface ListedExhibit extends ExhibitItem {
  preview_url: string | null
}

/** A preview read for the list or the dialog: a blob URL, or null (logged) when the file cannot be read. */
export async function previewBlobUrl(path: string): Promise<string | null> {
  const url = await getImageBlobUrl(path)
  if (url.startsWith('blob:')) return url
  console.warn('[ExhibitManager] 加载预览图失败:', path)
  return null
}

export function revokeBlobUrl(url: string | null | undefined): void {
  if (url && url.startsWith('blob:')) URL.revokeObjectURL(url)
}

export function useExhibitList() {
  const list = ref<ListedExhibit[]>([])
  const loading = ref(false)
  const savingOrder = ref(false)
  // Previews read a whole file each: a few at a time keep a long list from flooding the bridge.
  const previewSlot = concurrencyLimit(4)
  let loadToken = 0
  let shownUrls = new Set<string>()
  let unmounted = false

  function releaseShown() {
    for (const url of shownUrls) revokeBlobUrl(url)
    shownUrls = new Set()
  }

  async function fillPreview(token: number, id: number | null | undefined, path: string) {
    let url: string | null = null
    try {
      url = await previewSlot(() => (token === loadToken ? previewBlobUrl(path) : Promise.resolve(null)))
    } catch (error) {
      console.warn('[ExhibitManager] 加载预览图失败:', error)
    }
    if (!url) return
    const row = token === loadToken && !unmounted ? list.value.find((r) => r.id === id) : undefined
    if (!row) {
      // An older load's result: never shown, so released at once.
      revokeBlobUrl(url)
      return
    }
    row.preview_url = url
    shownUrls.add(url)
  }

  async function load() {
    const token = ++loadToken
    loading.value = true
    try {
      const records = await getExhibits()
      if (token !== loadToken) return
      releaseShown()
      list.value = records.map((r) => ({ ...r, preview_url: null }))
      for (const r of records) if (r.preview_path) void fillPreview(token, r.id, r.preview_path)
    } catch (error) {
      if (token === loadToken) showFailure('加载失败: ', error)
    } finally {
      if (token === loadToken) loading.value = false
    }
  }

  async function move(index: number, to: number) {
    if (savingOrder.value) return
    const moved = reorder(list.value, index, to)
    if (!moved) return
    list.value = moved.list
    savingOrder.value = true
    try {
      await updateExhibitOrders(moved.orders)
      showSuccess('排序已保存')
    } catch (error) {
      showFailure('保存排序失败: ', error)
      await load()
    } finally {
      savingOrder.value = false
    }
  }

  async function makeDefault(row: ListedExhibit) {
    if (row.is_default === 1 || row.id == null) return
    try {
      await setDefaultExhibit(row.id)
      showSuccess(`"${row.project_name}" 已设为默认显示产品`)
      await load()
    } catch (error) {
      showFailure('设置失败: ', error)
    }
  }

  async function toggle(row: ListedExhibit, enabled: boolean, call: typeof setExhibitEnabled, on: string, off: string) {
    if (row.id == null) return
    try {
      await call(row.id, enabled)
      showSuccess(enabled ? on : off)
      await load()
    } catch (error) {
      showFailure('操作失败: ', error)
    }
  }

  const setEnabled = (row: ListedExhibit, enabled: boolean) => toggle(row, enabled, setExhibitEnabled, '展品已启用', '展品已禁用')
  const setLoop = (row: ListedExhibit, enabled: boolean) => toggle(row, enabled, setExhibitLoopEnabled, '展品已加入循环播放', '展品已移出循环播放')

  async function remove(row: ListedExhibit) {
    if (row.id == null) return
    try {
      await deleteExhibit(row.id)
      showSuccess('删除成功')
      await load()
    } catch (error) {
      showFailure('删除失败: ', error)
      // The record may be gone even so (its folder could not be removed): show what is stored.
      await load()
    }
  }

  onBeforeUnmount(() => {
    unmounted = true
    loadToken++
    releaseShown()
  })

  return { list, loading, savingOrder, load, move, makeDefault, setEnabled, setLoop, remove }
}
