// The model editor's undo history: bounded, with edits of one key merged while they come fast.

export interface HistoryEntry {
  label: string
  mergeKey?: string
  undo: () => void
  redo: () => void
  timestamp: number
}

export const HISTORY_LIMIT = 120
export const MERGE_WINDOW_MS = 700

export interface History {
  readonly undoStack: HistoryEntry[]
  readonly redoStack: HistoryEntry[]
  record(entry: Omit<HistoryEntry, 'timestamp'>): void
  /** The label of the entry undone, or null when there was none. */
  undo(): string | null
  redo(): string | null
  clear(): void
}

export function createHistory(now: () => number = Date.now, onChange: () => void = () => {}): History {
  const undoStack: HistoryEntry[] = []
  const redoStack: HistoryEntry[] = []
  let replaying = false

  function replay(entry: HistoryEntry, op: 'undo' | 'redo') {
    replaying = true
    try {
      entry[op]()
    } finally {
      replaying = false
    }
  }

  return {
    undoStack,
    redoStack,
    record(entry) {
      if (replaying) return
      const t = now()
      const newest = undoStack[undoStack.length - 1]
      if (entry.mergeKey && newest && newest.mergeKey === entry.mergeKey && t - newest.timestamp <= MERGE_WINDOW_MS) {
        // The first edit's undo stays, so one undo returns to before the whole run.
        newest.redo = entry.redo
        newest.label = entry.label
        newest.timestamp = t
      } else {
        undoStack.push({ ...entry, timestamp: t })
        if (undoStack.length > HISTORY_LIMIT) undoStack.splice(0, undoStack.length - HISTORY_LIMIT)
      }
      redoStack.length = 0
      onChange()
    },
    undo() {
      const entry = undoStack.pop()
      if (!entry) return null
      replay(entry, 'undo')
      redoStack.push(entry)
      onChange()
      return entry.label
    },
    redo() {
      const entry = redoStack.pop()
      if (!entry) return null
      replay(entry, 'redo')
      undoStack.push(entry)
      onChange()
      return entry.label
    },
    clear() {
      undoStack.length = 0
      redoStack.length = 0
      onChange()
    },
  }
}
