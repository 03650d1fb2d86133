// A stand-in for the program's `window.__PVQ__`: records every command call, answers from
// per-command handlers, delivers events to listeners and serves files from memory.
import type { PvqEvent, PvqShim } from '../../src/bridge/shim'

export type CommandHandler = (args: Record<string, unknown>) => unknown

export interface InvokeRecord {
  cmd: string
  args: Record<string, unknown>
}

export interface FakeBridge {
  shim: PvqShim
  calls: InvokeRecord[]
  /** Answers a command: a function of the arguments, or a fixed value. A thrown value rejects. */
  on(cmd: string, handler: CommandHandler | unknown): void
  /** Makes a command reject with this text. */
  fail(cmd: string, text: string): void
  /** Makes a command hang until the returned function settles it. */
  hold(cmd: string): { resolve(value?: unknown): void; reject(error: unknown): void }
  callsOf(cmd: string): Record<string, unknown>[]
  /** Delivers an event from the core to this window's listeners. */
  deliver(event: string, payload: unknown): void
  listenerCount(event: string): number
  files: Map<string, Uint8Array>
  /** Writes to these paths reject with the mapped text. */
  writeFailures: Map<string, string>
  dialogs: { open: unknown[]; save: unknown[] }
  openAnswer: string | string[] | null
  saveAnswer: string | null
  emitted: { event: string; payload: unknown; target?: string }[]
  install(): void
  uninstall(): void
}

export function createFakeBridge(options: { label?: string; dataDir?: string } = {}): FakeBridge {
  const handlers = new Map<string, CommandHandler>()
  const listeners = new Map<string, Set<(e: PvqEvent<unknown>) => void>>()
  const calls: InvokeRecord[] = []
  const files = new Map<string, Uint8Array>()
  const emitted: FakeBridge['emitted'] = []
  const dialogs = { open: [] as unknown[], save: [] as unknown[] }

  const bridge: FakeBridge = {
    calls,
    files,
    writeFailures: new Map(),
    emitted,
    dialogs,
    openAnswer: null,
    saveAnswer: null,
    shim: undefined as unknown as PvqShim,
    on(cmd, handler) {
      handlers.set(cmd, typeof handler === 'function' ? (handler as CommandHandler) : () => handler)
    },
    fail(cmd, text) {
      handlers.set(cmd, () => {
        throw text
      })
    },
    hold(cmd) {
      let settle: { resolve(value?: unknown): void; reject(error: unknown): void } = { resolve() {}, reject() {} }
      handlers.set(cmd, () => new Promise((resolve, reject) => (settle = { resolve, reject })))
      return {
        resolve: (v?: unknown) => settle.resolve(v),
        reject: (e: unknown) => settle.reject(e),
      }
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args)
    },
    deliver(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload })
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0
    },
    install() {
      ;(globalThis as { window?: unknown }).window ??= globalThis
      ;(window as Window).__PVQ__ = bridge.shim
    },
    uninstall() {
      if (typeof window !== 'undefined') delete (window as Window).__PVQ__
    },
  }

  bridge.shim = {
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push({ cmd, args: structuredClone(args) })
      const handler = handlers.get(cmd)
      if (!handler) throw `Command ${cmd} not found`
      return (await handler(args)) as T
    },
    async listen<T>(event: string, handler: (e: PvqEvent<T>) => void) {
      const set = listeners.get(event) ?? new Set()
      listeners.set(event, set)
      const h = handler as (e: PvqEvent<unknown>) => void
      set.add(h)
      return () => {
        set.delete(h)
      }
    },
    unlisten(event, handler) {
      listeners.get(event)?.delete(handler)
    },
    async emit(event, payload) {
      emitted.push({ event, payload })
      bridge.deliver(event, payload)
    },
    async emitTo(target, event, payload) {
      emitted.push({ event, payload, target })
    },
    dialog: {
      async open(o) {
        dialogs.open.push(o)
        return bridge.openAnswer
      },
      async save(o) {
        dialogs.save.push(o)
        return bridge.saveAnswer
      },
    },
    fs: {
      async readFile(path) {
        const data = files.get(path)
        if (!data) throw `failed to open file at path: ${path}`
        return data
      },
      async writeFile(path, data, options) {
        const refused = bridge.writeFailures.get(path)
        if (refused) throw refused
        if (options?.createNew && files.has(path)) throw `file exists: ${path}`
        files.set(path, typeof data === 'string' ? new TextEncoder().encode(data) : new Uint8Array(data as ArrayBuffer))
      },
      async rename(from, to) {
        const data = files.get(from)
        if (!data) throw `failed to rename ${from}: No such file or directory`
        if (files.has(to)) throw `file exists: ${to}`
        files.delete(from)
        files.set(to, data)
      },
      async open() {
        return 1
      },
      async write() {},
      async close() {},
    },
    path: {
      async appDataDir() {
        const handler = handlers.get('__appDataDir')
        if (handler) return (await handler({})) as string
        return options.dataDir ?? '/home/op/.local/share/com.vlmr.pvq'
      },
    },
    window: {
      label: options.label ?? 'main',
      async create() {},
      async getByLabel() {
        return false
      },
      async show() {},
      async setFocus() {},
    },
    convertFileSrc(path: string) {
      return `asset://localhost/${encodeURIComponent(path)}`
    },
  }
  return bridge
}

/** Lets pending promise callbacks run (no timers involved). */
export async function flushPromises(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve()
}
