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

// Values made by settingsValues (the proxy under the reactive one) -> the form listening (told
// each key whose value changes), and the plain record under them.
const writeListeners = new WeakMap<object, (key: PropertyKey) => void>()
const plainRecords = new WeakMap<object, Record<PropertyKey, unknown>>()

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
      if (changed) writeListeners.get(noticed)?.(key)
      return done
    },
  })
  writeListeners.set(noticed, () => {})
  plainRecords.set(noticed, initial as Record<PropertyKey, unknown>)
  return reactive(noticed) as V
}

function noticeWrites(values: object, listener: (key: PropertyKey) => void): Record<PropertyKey, unknown> {
  const raw = toRaw(values)
  const record = plainRecords.get(raw)
  if (!record) throw new Error('settings form values must be made by settingsValues')
  writeListeners.set(raw, listener)
  return record
}

export function useSettingsForm<V extends object>(options: SettingsFormOptions<V>) {
  const saveState = ref<SaveState>('saved')
  const loaded = ref(false)
  const loading = ref(false)
  const loadError = ref('')
  let saving = false
  let failing = false
  let disposed = false

  // What was last loaded or saved, and the keys written since that may differ from it: an edit
  // compares and copies its own keys, not the whole record as a text (most of its cost before).
  let saved: Record<PropertyKey, unknown> = {}
  const touched = new Set<PropertyKey>()
  function differs(): boolean {
    for (const key of touched) {
      if (!Object.is(record[key], saved[key])) return true
      touched.delete(key)
    }
    return false
  }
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
    if (!differs()) {
      autosave.cancel()
      failing = false
      saveState.value = 'saved'
    } else {
      schedule()
    }
  }
  const record = noticeWrites(options.values(), (key) => {
    touched.add(key)
    if (checkQueued) return
    checkQueued = true
    queueMicrotask(check)
  })

  async function save(): Promise<void> {
    if (!loaded.value || saving) return
    if (!differs()) {
      saveState.value = 'saved'
      return
    }
    saving = true
    if (!failing) saveState.value = 'saving'
    let failed = false
    try {
      options.normalize?.()
      // A copy the edits cannot reach: what is written, and what is saved once it was.
      const taken = { ...record } as V
      await options.write(taken)
      const previous = saved as V
      saved = taken as Record<PropertyKey, unknown>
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
      if (differs()) {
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
      saved = { ...record }
      touched.clear()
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
