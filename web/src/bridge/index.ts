// The page's only door to the program: everything that needs `window.__PVQ__` goes through here,
// so the rest of the page can run (and be tested) without the shell.
import type { PvqEvent, PvqOpenDialogOptions, PvqSaveDialogOptions, PvqShim, PvqUnlisten, PvqWindowOptions, PvqWriteOptions } from './shim'

export type { PvqDialogFilter, PvqEvent, PvqOpenDialogOptions, PvqSaveDialogOptions, PvqUnlisten, PvqWindowOptions, PvqWriteOptions } from './shim'

/** Text of the rejection when a shell operation is used outside the program's web view. */
export const NOT_IN_SHELL = '当前不在应用程序窗口中运行'

/** Label of the program's main window. */
export const MAIN_WINDOW_LABEL = 'main'

function shim(): PvqShim | undefined {
  return typeof window === 'undefined' ? undefined : window.__PVQ__
}

function requireShim(): PvqShim {
  const s = shim()
  if (!s) throw NOT_IN_SHELL
  return s
}

/** True when the page runs in the program's web view (the bridge object is present). */
export function isInShell(): boolean {
  return shim() !== undefined
}

/** Calls a command by its snake_case name; rejects with the command's error text. */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return requireShim().invoke<T>(command, args)
}

/** Listens to an event from the core or another window; resolves to the function that stops it. */
export async function listen<T = unknown>(event: string, handler: (e: PvqEvent<T>) => void): Promise<PvqUnlisten> {
  return requireShim().listen<T>(event, handler)
}

/** Emits an event to every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  return requireShim().emit(event, payload)
}

/** Emits an event to the window with this label. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return requireShim().emitTo(label, event, payload)
}

/** Absolute local path -> URL of the local-file protocol. Throws outside the shell. */
export function convertFileSrc(path: string): string {
  return requireShim().convertFileSrc(path)
}

/** Native open dialog: null when cancelled, an array when `multiple`. */
export async function openDialog(options: PvqOpenDialogOptions = {}): Promise<string | string[] | null> {
  return requireShim().dialog.open(options)
}

/** Native save dialog: null when cancelled. */
export async function saveDialog(options: PvqSaveDialogOptions = {}): Promise<string | null> {
  return requireShim().dialog.save(options)
}

export async function readFile(path: string): Promise<Uint8Array> {
  return requireShim().fs.readFile(path)
}

export async function writeFile(path: string, data: Uint8Array | ArrayBuffer | string, options?: PvqWriteOptions): Promise<void> {
  return options ? requireShim().fs.writeFile(path, data, options) : requireShim().fs.writeFile(path, data)
}

/** Renames a file without ever replacing an existing target. */
export async function renameFile(from: string, to: string): Promise<void> {
  return requireShim().fs.rename(from, to)
}

/** Writes a file chunk by chunk; the file is closed whether or not a chunk fails. */
export async function writeFileStream(path: string, chunks: AsyncIterable<Uint8Array> | Iterable<Uint8Array>): Promise<void> {
  const fs = requireShim().fs
  const handle = await fs.open(path)
  try {
    for await (const chunk of chunks) await fs.write(handle, chunk)
  } finally {
    await fs.close(handle)
  }
}

/** The application data directory as the shell resolves it. */
export async function appDataDir(): Promise<string> {
  return requireShim().path.appDataDir()
}

/** Label of the window this page runs in; the empty text outside the shell. */
export function currentWindowLabel(): string {
  return shim()?.window.label ?? ''
}

/** True in the program's main window (the one the phones steer and that reports the device). */
export function isMainWindow(): boolean {
  return isInShell() && currentWindowLabel() === MAIN_WINDOW_LABEL
}

export async function createWindow(label: string, options: PvqWindowOptions): Promise<void> {
  return requireShim().window.create(label, options)
}

export async function windowExists(label: string): Promise<boolean> {
  return requireShim().window.getByLabel(label)
}

/** Brings a window that is already open to the front. */
export async function showAndFocusWindow(label: string): Promise<void> {
  const w = requireShim().window
  await w.show(label)
  await w.setFocus(label)
}
