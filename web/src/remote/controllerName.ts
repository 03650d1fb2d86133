// The phone's controller name: what the input holds, trimmed, kept in local storage between visits.
export const NAME_STORAGE_KEY = 'pvq-remote-controller-name'
export const DEFAULT_CONTROLLER_NAME = '手机遥控器'

export function normalizeName(value: string): string {
  return value.trim() || DEFAULT_CONTROLLER_NAME
}

// A browser in private mode may refuse storage (even the access throws): the name then lives
// only in the input for this visit.
export type StorageSource = () => Pick<Storage, 'getItem' | 'setItem'> | null

export function readStoredName(storage: StorageSource): string {
  try {
    return storage()?.getItem(NAME_STORAGE_KEY) || DEFAULT_CONTROLLER_NAME
  } catch {
    return DEFAULT_CONTROLLER_NAME
  }
}

/** Stores the normalized name and answers it; a refused write is ignored. */
export function storeName(storage: StorageSource, value: string): string {
  const name = normalizeName(value)
  try {
    storage()?.setItem(NAME_STORAGE_KEY, name)
  } catch {
    // Private mode: nothing is kept.
  }
  return name
}
