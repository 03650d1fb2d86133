// The add/edit dialog of a background: the form with its field errors, the asset picker for the
// source and the video poster, and saving.
import { computed, ref, watch, type Ref } from 'vue'
import { saveBackground } from '../../api/catalogue'
import type { AssetItem } from '../../api/types'
import { showFailure, showSuccess } from '../../shared/feedback'
import type { EnvironmentMapOption } from '../../scene/environmentPaths'
import {
  backgroundPayload,
  emptyForm,
  formErrors,
  formFromRow,
  withPickedPoster,
  withPickedSource,
  type BackgroundRow,
  type FormErrors,
} from './backgroundRules'

export function useBackgroundDialog(listedCount: () => number, environmentOptions: Ref<EnvironmentMapOption[]>, saved: () => Promise<void>) {
  const form = ref<BackgroundRow>(emptyForm(0))
  const editing = ref(false)
  const dialogVisible = ref(false)
  const pickerVisible = ref(false)
  const pickerMode = ref<'source' | 'preview'>('source')
  const saving = ref(false)
  // Shown under the fields: the name is checked when it loses focus, the source when it changes.
  const errors = ref<FormErrors>({ name: '', src_path: '' })
  const checkName = () => (errors.value.name = formErrors(form.value).name)
  watch(
    () => form.value.src_path,
    () => {
      if (dialogVisible.value) errors.value.src_path = formErrors(form.value).src_path
    },
  )

  const isVideoForm = computed(() => form.value.item_type === 'video')
  const pickerFileType = computed(() => (pickerMode.value === 'preview' || !isVideoForm.value ? 'image' : 'video'))
  const pickerTitle = computed(() => (pickerMode.value === 'preview' ? '选择视频预览图' : isVideoForm.value ? '选择背景视频' : '选择背景图片'))
  const chosenMap = computed(() => environmentOptions.value.find((o) => o.value === form.value.reflection_hdri_path) ?? null)

  function open(next: BackgroundRow, isEdit: boolean): void {
    editing.value = isEdit
    form.value = next
    errors.value = { name: '', src_path: '' }
    dialogVisible.value = true
  }
  const openAdd = () => open(emptyForm(listedCount()), false)
  const openEdit = (row: BackgroundRow) => open(formFromRow(row), true)

  function openPicker(mode: 'source' | 'preview'): void {
    pickerMode.value = mode
    pickerVisible.value = true
  }

  async function onPicked(asset: AssetItem): Promise<void> {
    form.value = pickerMode.value === 'preview' ? await withPickedPoster(form.value, asset) : await withPickedSource(form.value, asset)
    pickerVisible.value = false
  }

  function clearSource(): void {
    form.value = { ...form.value, src_path: '', preview_path: '', src_url: '', preview_url: '' }
  }

  function clearPoster(): void {
    form.value = { ...form.value, preview_path: '', preview_url: '' }
  }

  async function save(): Promise<void> {
    errors.value = formErrors(form.value)
    if (errors.value.name || errors.value.src_path) return
    saving.value = true
    try {
      await saveBackground(backgroundPayload(form.value))
      showSuccess(editing.value ? '更新成功' : '添加成功')
      dialogVisible.value = false
      await saved()
    } catch (error) {
      showFailure('保存失败: ', error)
    } finally {
      saving.value = false
    }
  }

  return {
    form,
    editing,
    dialogVisible,
    pickerVisible,
    saving,
    errors,
    checkName,
    isVideoForm,
    pickerFileType,
    pickerTitle,
    chosenMap,
    openAdd,
    openEdit,
    openPicker,
    onPicked,
    clearSource,
    clearPoster,
    save,
  }
}

export type BackgroundDialog = ReturnType<typeof useBackgroundDialog>
