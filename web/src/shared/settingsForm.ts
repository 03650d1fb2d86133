// Load-then-autosave of a settings page: nothing is written before a load succeeded (page
// defaults must never overwrite stored values), one save at a time, a save 700 ms after the last
// change, retries while the values differ from what was stored, one toast per failure streak.
import { getCurrentInstance, onBeforeUnmount, ref, toRaw, watch } from 'vue'
import { useAutosave } from './autosave'
import { errorText, showFailure } from './feedback'

export type SaveState = 'saved' | 'pending' | 'saving' | 'error'

export const SAVE_STATE_TEXT: Record<SaveState, string> = {
  saving: '自动保存中...',
  pending: '检测到修改，稍后自动保存',
  error: '自动保存失败',
  saved: '已自动保存',
}

export interface SettingsFormOptions<V> {
  /** The form's current values, read reactively. */
  values: () => V
  /** Reads the stored values into the form; rejects when any read fails. */
  load: () => Promise<void>
  /** Stores the values one key after another; rejects at the first failed write. */
  write: (values: V) => Promise<void>
  /** Brings the form into the shape that is stored, just before the values are taken. */
  normalize?: () => void
  /** Runs after a successful write with the values stored before and now. */
  afterSave?: (previous: V, saved: V) => Promise<void> | void
  /** "加载设置失败": logged with ":", shown with ": " and the error. */
  loadFailure: string
  /** Console text of a failed save. */
  saveLog: string
}

export function useSettingsForm<V>(options: SettingsFormOptions<V>) {
  const saveState = ref<SaveState>('saved')
  const loaded = ref(false)
  const loading = ref(false)
  const loadError = ref('')
  let snapshot = ''
  let saving = false
  let failing = false
  let disposed = false

  // Read from the plain object: stringifying through the reactive proxy was most of an edit's cost.
  const current = () => JSON.stringify(toRaw(options.values()))
  const autosave = useAutosave(save)

  function schedule(): void {
    // During a failure streak the badge keeps showing the failure while retries go on.
    if (!failing) saveState.value = 'pending'
    autosave.schedule()
  }

  watch(options.values, () => {
    const text = current()
    if (!loaded.value || saving) return
    if (text === snapshot) {
      autosave.cancel()
      failing = false
      saveState.value = 'saved'
    } else {
      schedule()
    }
  }, { deep: true })

  async function save(): Promise<void> {
    if (!loaded.value || saving) return
    if (current() === snapshot) {
      saveState.value = 'saved'
      return
    }
    saving = true
    if (!failing) saveState.value = 'saving'
    let failed = false
    try {
      options.normalize?.()
      const taken = JSON.parse(current()) as V
      const previous = JSON.parse(snapshot) as V
      await options.write(taken)
      snapshot = JSON.stringify(taken)
      failing = false
      saveState.value = 'saved'
      await options.afterSave?.(previous, taken)
    } catch (error) {
      failed = true
      console.error(options.saveLog, error)
      saveState.value = 'error'
      if (!failing) showFailure('保存失败: ', error)
      failing = true
    } finally {
      saving = false
      if (current() !== snapshot) {
        if (!disposed) schedule()
        // Edits made while the last save ran still reach the store after leaving the page.
        else if (!failed) void save()
      }
    }
  }

  async function load(): Promise<boolean> {
    loading.value = true
    loadError.value = ''
    try {
      await options.load()
      snapshot = current()
      failing = false
      saveState.value = 'saved'
      loaded.value = true
      return true
    } catch (error) {
      console.error(`${options.loadFailure}:`, error)
      loadError.value = `${options.loadFailure}: ${errorText(error)}`
      showFailure(`${options.loadFailure}: `, error)
      return false
    } finally {
      loading.value = false
    }
  }

  if (getCurrentInstance()) onBeforeUnmount(() => (disposed = true))

  return { saveState, loaded, loading, loadError, load, save, flush: autosave.flush }
}
