// Load-then-autosave of a settings page: nothing is written before a load succeeded (page
// defaults must never overwrite stored values), one save at a time, a save 700 ms after the last
// change, retries while the values differ from what was stored, one toast per failure streak.
import { getCurrentInstance, onBeforeUnmount, reactive, ref, toRaw } from 'vue'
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

// Values made by settingsValues (the proxy under the reactive one) -> the form listening, and the
// plain record under them.
const writeListeners = new WeakMap<object, () => void>()
const plainRecords = new WeakMap<object, object>()

/**
 * A settings form's values: reactive for the page, and every write of a key that changes it is
 * seen by the form where it lands. (A deep watcher re-tracked every key on each change, most of
 * an edit's cost.) For flat records of plain values, as settings are.
 */
export function settingsValues<V extends object>(initial: V): V {
  const noticed = new Proxy(initial, {
    set(target, key, value) {
      const changed = !Object.is(Reflect.get(target, key), value)
      const done = Reflect.set(target, key, value)
      if (changed) writeListeners.get(noticed)?.()
      return done
    },
  })
  writeListeners.set(noticed, () => {})
  plainRecords.set(noticed, initial)
  return reactive(noticed) as V
}

function noticeWrites(values: object, listener: () => void): void {
  const raw = toRaw(values)
  if (!writeListeners.has(raw)) throw new Error('settings form values must be made by settingsValues')
  writeListeners.set(raw, listener)
}

export function useSettingsForm<V extends object>(options: SettingsFormOptions<V>) {
  const saveState = ref<SaveState>('saved')
  const loaded = ref(false)
  const loading = ref(false)
  const loadError = ref('')
  let snapshot = ''
  let saving = false
  let failing = false
  let disposed = false

  // Read from the plain record: stringifying through the proxies was most of an edit's cost.
  const current = () => JSON.stringify(plainRecords.get(toRaw(options.values())))
  const autosave = useAutosave(save)

  function schedule(): void {
    // During a failure streak the badge keeps showing the failure while retries go on.
    if (!failing) saveState.value = 'pending'
    autosave.schedule()
  }

  // Writes seen during one turn are compared once, after it (as a watcher flushing before the
  // next render would); tracking is muted while a save runs, whose end compares once more.
  let checkQueued = false
  function check(): void {
    checkQueued = false
    if (!loaded.value || saving) return
    if (current() === snapshot) {
      autosave.cancel()
      failing = false
      saveState.value = 'saved'
    } else {
      schedule()
    }
  }
  noticeWrites(options.values(), () => {
    if (checkQueued) return
    checkQueued = true
    queueMicrotask(check)
  })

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
      // One text of the values serves as what is written (parsed: a copy the edits cannot reach)
      // and as the new snapshot.
      const text = current()
      const taken = JSON.parse(text) as V
      const previous = options.afterSave ? (JSON.parse(snapshot) as V) : taken
      await options.write(taken)
      snapshot = text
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

  if (getCurrentInstance()) {
    onBeforeUnmount(() => {
      disposed = true
      // As a watcher would stop: writes after leaving schedule nothing.
      noticeWrites(options.values(), () => {})
    })
  }

  return { saveState, loaded, loading, loadError, load, save, flush: autosave.flush }
}
