// The image editor's state, open and save; the stage maths live in useImageStage.
import { computed, nextTick, reactive, ref, shallowRef, watch } from 'vue'
import { ElMessage } from 'element-plus'
import { emit, readFile, renameFile, writeFile } from '../../bridge'
import { resolveLocalFilePath, toStoredMediaPath } from '../../api/paths'
import { errorText } from '../../shared/feedback'
import { fullCrop, zeroAdjustments, type Adjustments, type Flips, type Rect } from './document'
import { loadImageFile } from './loadImage'
import { encodeEdit, renderEdit } from './render'
import {
  DEFAULT_TITLE,
  documentOf,
  isDirty,
  openEditor,
  saveEdit,
  type EditorRecord,
  type FileOps,
  type LoadedImage,
  type SaveSession,
} from './session'

const shellFiles: FileOps = { readFile, writeFile, rename: renameFile }

function emptyRecord(): EditorRecord {
  const none = { stored: '', local: '' }
  return { assetId: null, name: DEFAULT_TITLE, asset: none, thumbnail: none, sidecar: none, backup: none, source: none }
}

export function useImageEditor(query: () => Record<string, unknown>) {
  const record = ref<EditorRecord>(emptyRecord())
  const source = shallowRef<LoadedImage | null>(null)
  const display = shallowRef<CanvasImageSource | null>(null)
  const crop = ref<Rect>({ x: 0, y: 0, width: 1, height: 1 })
  const adjustments = reactive<Adjustments>(zeroAdjustments())
  const flip = reactive<Flips>({ horizontal: false, vertical: false })
  const exportScale = ref(100)
  const loading = ref(true)
  const saving = ref(false)
  const projectRestored = ref(false)
  const errorMessage = ref('')
  const savedSnapshot = ref('')
  let disposed = false

  const width = computed(() => source.value?.width ?? 0)
  const height = computed(() => source.value?.height ?? 0)
  const hasImage = computed(() => source.value !== null && width.value > 0 && height.value > 0)
  const canSave = computed(() => hasImage.value && !loading.value && !saving.value)

  function session(): SaveSession {
    return {
      record: record.value,
      projectRestored: projectRestored.value,
      sourceSize: { width: width.value, height: height.value },
      state: { crop: crop.value, flip: { ...flip }, adjustments: { ...adjustments }, exportScale: exportScale.value },
    }
  }
  const documentJson = computed(() => JSON.stringify(documentOf(session())))
  const dirty = computed(() =>
    isDirty({
      hasImage: hasImage.value,
      projectRestored: projectRestored.value,
      record: record.value,
      documentJson: documentJson.value,
      savedSnapshot: savedSnapshot.value,
    }),
  )

  // The display canvas follows the image, adjustments and flips, redrawn at most once a frame
  // however fast a slider moves.
  let frame = 0
  function refreshDisplay() {
    frame = 0
    const image = source.value
    if (!image || disposed) return
    try {
      display.value = renderEdit({
        source: image.image,
        width: image.width,
        height: image.height,
        crop: fullCrop(image.width, image.height),
        flip: { ...flip },
        adjustments: { ...adjustments },
        format: 'png',
      })
    } catch (error) {
      console.warn('[TestImage] 刷新底图预览失败', error)
      display.value = image.image
    }
  }
  function scheduleDisplay() {
    if (frame || disposed) return
    frame = requestAnimationFrame(refreshDisplay)
  }
  watch([source, () => ({ ...adjustments }), () => ({ ...flip })], () => nextTick(scheduleDisplay), { deep: true })

  function releaseSource() {
    if (source.value?.url.startsWith('blob:')) URL.revokeObjectURL(source.value.url)
  }

  async function open(): Promise<boolean> {
    loading.value = true
    errorMessage.value = ''
    try {
      const opened = await openEditor(query(), {
        files: shellFiles,
        toStored: toStoredMediaPath,
        toLocal: resolveLocalFilePath,
        loadImage: loadImageFile,
        warn: (text) => ElMessage.warning(text),
      })
      if (disposed) {
        if (opened.image.url.startsWith('blob:')) URL.revokeObjectURL(opened.image.url)
        return false
      }
      releaseSource()
      record.value = opened.record
      source.value = opened.image
      projectRestored.value = opened.projectRestored
      crop.value = opened.state.crop
      Object.assign(adjustments, opened.state.adjustments)
      Object.assign(flip, opened.state.flip)
      exportScale.value = opened.state.exportScale
      await nextTick()
      refreshDisplay()
      savedSnapshot.value = documentJson.value
      return true
    } catch (error) {
      console.error('[TestImage] 初始化失败', error)
      errorMessage.value = errorText(error)
      return false
    } finally {
      loading.value = false
    }
  }

  async function save() {
    if (!canSave.value || !source.value) return
    saving.value = true
    const current = session()
    const image = source.value
    try {
      const document = await saveEdit(current, {
        files: shellFiles,
        encode: (format, withThumbnail) =>
          encodeEdit(
            {
              source: image.image,
              width: image.width,
              height: image.height,
              crop: crop.value,
              flip: { ...flip },
              adjustments: { ...adjustments },
              format,
            },
            exportScale.value,
            withThumbnail,
          ),
        emit,
        now: () => new Date(),
      })
      savedSnapshot.value = JSON.stringify(document)
      ElMessage.success('图片已保存')
    } catch (error) {
      console.error('[TestImage] 保存失败', error)
      ElMessage.error(`保存失败: ${errorText(error)}`)
    } finally {
      // Steps already done stay done: the backup may now be the source.
      projectRestored.value = current.projectRestored
      record.value = { ...current.record }
      saving.value = false
    }
  }

  function dispose() {
    disposed = true
    if (frame) cancelAnimationFrame(frame)
    releaseSource()
    display.value = null
  }

  return {
    record,
    source,
    display,
    crop,
    adjustments,
    flip,
    exportScale,
    loading,
    saving,
    projectRestored,
    errorMessage,
    width,
    height,
    hasImage,
    canSave,
    dirty,
    open,
    save,
    dispose,
  }
}
