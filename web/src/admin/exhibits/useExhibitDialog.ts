// The add/edit dialog: one session per opening, holding the form, the media slots and the one
// creation of a record that does not exist yet, which every link and the save share.
import { computed, onBeforeUnmount, reactive, ref, shallowRef } from 'vue'
import { clearExhibitPreview, saveExhibit } from '../../api/catalogue'
import { getProjectFileInfo, uploadAsset, uploadAssetFromPath } from '../../api/media'
import type { AssetItem, ProjectFileInfo } from '../../api/types'
import { showFailure, showInfo, showSuccess, showWarning } from '../../shared/feedback'
import type { Drop } from './dropZones'
import {
  changeItemType,
  creationRecord,
  editExhibitForm,
  errorDetail,
  linkRecord,
  newExhibitForm,
  recomputeConfigJson,
  saveRecord,
  type ExhibitForm,
} from './exhibitRules'
import {
  MAX_DROP_BYTES_WITHOUT_PATH,
  MEDIA_SLOTS,
  NO_PATH_TOO_LARGE,
  absoluteDropPath,
  slotAccepts,
  uploadedPathToLink,
  type SlotKey,
} from './mediaSlots'
import { previewBlobUrl, revokeBlobUrl, type ListedExhibit } from './useExhibitList'

export interface SlotState {
  busy: boolean
  progress: number
}

export interface DialogSession {
  form: ExhibitForm
  slots: Record<SlotKey, SlotState>
  modelInfo: ProjectFileInfo | null
  previewUrl: string
  /** The pending creation of the record; cleared when it fails, so the next link tries again. */
  creation: Promise<number> | null
  closed: boolean
}

function newSession(form: ExhibitForm): DialogSession {
  const slot = () => ({ busy: false, progress: 0 })
  return reactive({
    form,
    slots: { model: slot(), video: slot(), preview: slot() },
    modelInfo: null,
    previewUrl: '',
    creation: null,
    closed: false,
  }) as DialogSession
}

export const PROGRESS_RESET_MS = 1000

export interface DialogDeps {
  reload: () => Promise<void>
  listedCount: () => number
}

export function useExhibitDialog({ reload, listedCount }: DialogDeps) {
  const visible = ref(false)
  const editing = ref(false)
  const saving = ref(false)
  const session = shallowRef<DialogSession>(newSession(newExhibitForm(0, Date.now())))
  const typeLocked = computed(() => editing.value || session.value.form.id != null)
  const timers = new Set<ReturnType<typeof setTimeout>>()

  function setPreviewUrl(s: DialogSession, url: string | null) {
    revokeBlobUrl(s.previewUrl)
    s.previewUrl = ''
    // A preview that arrives after its session ended is never shown.
    if (s.closed) revokeBlobUrl(url)
    else s.previewUrl = url ?? ''
  }

  async function fetchModelInfo(s: DialogSession, path: string) {
    try {
      s.modelInfo = await getProjectFileInfo(path)
    } catch (error) {
      s.modelInfo = null
      console.warn('[ExhibitManager] 获取模型文件信息失败:', error)
    }
  }

  function start(form: ExhibitForm, isEditing: boolean): DialogSession {
    endSession()
    editing.value = isEditing
    const s = newSession(form)
    session.value = s
    visible.value = true
    return s
  }

  function openAdd() {
    start(newExhibitForm(listedCount(), Date.now()), false)
  }

  function openEdit(record: ListedExhibit) {
    const s = start(editExhibitForm(record, Date.now()), true)
    if (record.model_path) void fetchModelInfo(s, record.model_path)
    if (record.preview_path) void previewBlobUrl(record.preview_path).then((url) => setPreviewUrl(s, url))
  }

  function endSession() {
    const s = session.value
    s.closed = true
    setPreviewUrl(s, null)
  }

  function close() {
    visible.value = false
    endSession()
  }

  function onTypeChange(itemType: string) {
    if (typeLocked.value) return
    const s = session.value
    if (changeItemType(s.form, itemType).clearModelInfo) s.modelInfo = null
  }

  function onSceneChange() {
    const f = session.value.form
    f.config_json = recomputeConfigJson(f.config_json, f.item_type, f.demo_scene)
  }

  function ensureRecord(s: DialogSession): Promise<number> {
    if (s.form.id != null) return Promise.resolve(s.form.id)
    if (s.creation) return s.creation
    const creation = (async () => {
      showInfo('正在创建展品...')
      const record = creationRecord(s.form, Date.now())
      const id = await saveExhibit(record)
      s.form.id = id
      // The generated name goes into the form too, or the link after it would store an empty one.
      if (!s.form.project_name) s.form.project_name = record.project_name ?? ''
      showSuccess('展品创建成功')
      return id
    })()
    s.creation = creation
    creation.catch(() => {
      if (s.creation === creation) s.creation = null
    })
    return creation
  }

  /** Waits for a creation already under way; a failed one counts as no record. */
  async function settledCreation(s: DialogSession) {
    if (s.creation) await s.creation.catch(() => undefined)
  }

  function resetProgressLater(s: DialogSession, key: SlotKey) {
    const timer = setTimeout(() => {
      timers.delete(timer)
      s.slots[key].progress = 0
    }, PROGRESS_RESET_MS)
    timers.add(timer)
  }

  async function linkMedia(s: DialogSession, key: SlotKey, path: string, message: string, fromUpload: boolean) {
    const slot = MEDIA_SLOTS[key]
    if (!fromUpload) s.slots[key].busy = true
    try {
      s.form[slot.field] = path
      if (key === 'preview') setPreviewUrl(s, await previewBlobUrl(path))
      if (key === 'model') await fetchModelInfo(s, path)
      try {
        await ensureRecord(s)
      } catch (error) {
        showFailure('创建展品失败: ', errorDetail(error))
        return
      }
      await saveExhibit(linkRecord(s.form, slot, path))
      await reload()
      showSuccess(message)
    } catch (error) {
      showFailure('关联资源失败: ', error)
    } finally {
      if (!fromUpload) s.slots[key].busy = false
      resetProgressLater(s, key)
    }
  }

  function pick(key: SlotKey, path: string) {
    if (!path) return
    void linkMedia(session.value, key, path, MEDIA_SLOTS[key].pickedMessage, false)
  }

  async function upload(key: SlotKey, drop: Drop) {
    const s = session.value
    const slot = MEDIA_SLOTS[key]
    const { file, isDirectory } = drop
    const path = absoluteDropPath(drop.path)
    const name = file?.name ?? (path ? path.slice(path.lastIndexOf('/') + 1) : '')
    if (!file && !path) {
      showWarning('无法获取拖拽的文件')
      return
    }
    if (!slotAccepts(slot, name)) {
      showWarning(slot.wrongFormat)
      return
    }
    // A folder or an empty file is nothing the library could hold.
    if (isDirectory || (file && file.size === 0)) {
      showWarning('无法获取拖拽的文件')
      return
    }
    const state = s.slots[key]
    state.busy = true
    state.progress = 30
    try {
      let asset: AssetItem
      if (path) {
        asset = await uploadAssetFromPath(path)
      } else {
        if (file!.size > MAX_DROP_BYTES_WITHOUT_PATH) throw new Error(NO_PATH_TOO_LARGE)
        const bytes = new Uint8Array(await file!.arrayBuffer())
        state.progress = 60
        asset = await uploadAsset(bytes, file!.name)
      }
      state.progress = 100
      await linkMedia(s, key, uploadedPathToLink(slot, asset), slot.uploadedMessage, true)
    } catch (error) {
      showFailure('上传到资产库失败: ', error)
    } finally {
      state.busy = false
      resetProgressLater(s, key)
    }
  }

  async function clearPreview() {
    const s = session.value
    setPreviewUrl(s, null)
    s.form.preview_path = ''
    await settledCreation(s)
    if (s.form.id == null) return
    try {
      await clearExhibitPreview(s.form.id)
      showSuccess('预览图已清除')
      await reload()
    } catch (error) {
      showFailure('清除预览图失败: ', error)
    }
  }

  async function save() {
    if (saving.value) return
    const s = session.value
    const adding = !editing.value
    saving.value = true
    try {
      // A link may be creating the record right now: the save then updates that one.
      await settledCreation(s)
      s.form.config_json = recomputeConfigJson(s.form.config_json, s.form.item_type, s.form.demo_scene)
      const id = await saveExhibit(saveRecord(s.form))
      if (adding) s.form.id = id
      showSuccess(adding ? '添加成功' : '更新成功')
      close()
      await reload()
    } catch (error) {
      showFailure('保存失败: ', errorDetail(error))
    } finally {
      saving.value = false
    }
  }

  onBeforeUnmount(() => {
    for (const timer of timers) clearTimeout(timer)
    timers.clear()
    endSession()
  })

  return {
    visible,
    editing,
    saving,
    session,
    typeLocked,
    openAdd,
    openEdit,
    close,
    onTypeChange,
    onSceneChange,
    pick,
    upload,
    clearPreview,
    save,
  }
}
