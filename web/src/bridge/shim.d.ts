// The page shim that the program injects at document start as `window.__PVQ__`.
// Only web/src/bridge touches it; the rest of the page goes through the bridge module.

export interface PvqDialogFilter {
  name: string
  extensions: string[]
}

export interface PvqOpenDialogOptions {
  title?: string
  filters?: PvqDialogFilter[]
  multiple?: boolean
  directory?: boolean
  defaultPath?: string
}

export interface PvqSaveDialogOptions {
  title?: string
  filters?: PvqDialogFilter[]
  defaultPath?: string
}

export interface PvqWindowOptions {
  url: string
  title?: string
  width?: number
  height?: number
  minWidth?: number
  minHeight?: number
  center?: boolean
  resizable?: boolean
}

export interface PvqEvent<T = unknown> {
  event: string
  payload: T
  /** Label of the window that emitted it (page-to-page events); absent for core events. */
  windowLabel?: string
}

export type PvqUnlisten = () => void

export interface PvqShim {
  /** Calls a command by name; rejects with the command's plain error text. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>
  /** Resolves to a function that stops listening. */
  listen<T = unknown>(event: string, handler: (e: PvqEvent<T>) => void): Promise<PvqUnlisten>
  unlisten(event: string, handler: (e: PvqEvent<unknown>) => void): void
  /** To every window. */
  emit(event: string, payload?: unknown): Promise<void>
  /** To the window with this label. */
  emitTo(label: string, event: string, payload?: unknown): Promise<void>
  dialog: {
    /** null when cancelled; an array when `multiple`. Picked paths are readable for the rest of the run. */
    open(options?: PvqOpenDialogOptions): Promise<string | string[] | null>
    save(options?: PvqSaveDialogOptions): Promise<string | null>
  }
  fs: {
    readFile(path: string): Promise<Uint8Array>
    writeFile(path: string, data: Uint8Array | ArrayBuffer | string): Promise<void>
    /** Stream write: open, write chunks, close. */
    open(path: string): Promise<number>
    write(handle: number, chunk: Uint8Array | ArrayBuffer): Promise<void>
    close(handle: number): Promise<void>
  }
  path: {
    appDataDir(): Promise<string>
  }
  window: {
    /** Label of the window this page runs in. */
    readonly label: string
    create(label: string, options: PvqWindowOptions): Promise<void>
    /** Whether a window with this label exists. */
    getByLabel(label: string): Promise<boolean>
    show(label: string): Promise<void>
    setFocus(label: string): Promise<void>
  }
  /** Absolute local path -> URL of the local-file protocol (asset://localhost/...). */
  convertFileSrc(path: string): string
}

declare global {
  interface Window {
    __PVQ__?: PvqShim
  }
}

export {}
