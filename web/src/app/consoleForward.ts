// Copies the page's console lines, uncaught errors and unhandled rejections into app.log through
// `write_logs_batch`. Lines are batched for up to 200 ms; errors go at once.
import { writeLogsBatch } from '../api/diagnostics'
import { isInShell } from '../bridge'
import type { IncomingLogEntry } from '../api/types'

type Level = IncomingLogEntry['level']

export interface EnqueueOptions {
  immediate?: boolean
  delay?: number
}

export const DEFAULT_FLUSH_DELAY_MS = 200

/** One console argument -> its text in a log message. */
function formatArg(arg: unknown): string {
  if (arg instanceof Error) return `${arg.name}: ${arg.message}\n${arg.stack ?? ''}`
  if (arg === null) return 'null'
  if (arg === undefined) return 'undefined'
  if (typeof arg === 'object') {
    try {
      const json = JSON.stringify(arg)
      if (json !== undefined) return json
    } catch {
      // A cycle or a value JSON cannot write: fall back to the plain conversion below.
    }
  }
  try {
    return String(arg)
  } catch {
    return Object.prototype.toString.call(arg)
  }
}

/** Console arguments -> message text, each argument's text joined by single spaces. */
export function formatArgs(args: readonly unknown[]): string {
  return args.map(formatArg).join(' ')
}

/** The bracketed tag that opens the first argument ("[App] ..." -> "App"), else "js". */
export function sourceTag(args: readonly unknown[]): string {
  let first = ''
  if (args.length > 0 && args[0] !== undefined) {
    try {
      first = String(args[0])
    } catch {
      first = ''
    }
  }
  const match = /^\[([^\]]{1,30})\]/.exec(first)
  return match ? match[1] : 'js'
}

/**
 * The queue and its flush timer. Batches are written in the order they were made: each send
 * waits for the previous one to settle, since the program may append two in-flight batches in
 * either order.
 */
export class LogForwarder {
  private queue: IncomingLogEntry[] = []
  private timer: ReturnType<typeof setTimeout> | null = null
  private sending: Promise<void> = Promise.resolve()

  constructor(
    private readonly send: (entries: IncomingLogEntry[]) => Promise<unknown> = writeLogsBatch,
    private readonly enabled: () => boolean = isInShell,
  ) {}

  enqueue(level: Level, message: string, source: string | null, options: EnqueueOptions = {}): void {
    if (!this.enabled()) return
    this.queue.push({ level, message, source: source ? source : null })
    if (options.immediate) {
      if (this.timer !== null) {
        clearTimeout(this.timer)
        this.timer = null
      }
      void this.flush()
      return
    }
    if (this.timer === null) {
      this.timer = setTimeout(() => {
        this.timer = null
        void this.flush()
      }, options.delay ?? DEFAULT_FLUSH_DELAY_MS)
    }
  }

  /** Sends every queued entry as one batch; resolves when that batch has been written or lost. */
  flush(): Promise<void> {
    if (this.queue.length === 0) return this.sending
    const entries = this.queue
    this.queue = []
    // A failure is swallowed without console output: an output would be forwarded again.
    this.sending = this.sending
      .then(() => this.send(entries))
      .then(
        () => undefined,
        () => undefined,
      )
    return this.sending
  }

  get pending(): number {
    return this.queue.length
  }
}

const CONSOLE_LEVELS: [keyof Pick<Console, 'debug' | 'log' | 'info' | 'warn' | 'error'>, Level][] = [
  ['debug', 'DEBUG'],
  ['log', 'INFO'],
  ['info', 'INFO'],
  ['warn', 'WARN'],
  ['error', 'ERROR'],
]

let installed: { forwarder: LogForwarder; uninstall: () => void } | null = null

/**
 * Hooks the console methods, uncaught errors and unhandled rejections of this window, then logs
 * "=== 前端启动 ===". A hooked method still prints to the web view's own console.
 */
export function forwardConsoleToLog(forwarder: LogForwarder = new LogForwarder()): LogForwarder {
  if (installed) return installed.forwarder
  const originals = new Map<string, (...args: unknown[]) => void>()
  for (const [method, level] of CONSOLE_LEVELS) {
    const original = console[method].bind(console) as (...args: unknown[]) => void
    originals.set(method, console[method] as (...args: unknown[]) => void)
    console[method] = (...args: unknown[]) => {
      original(...args)
      try {
        forwarder.enqueue(level, formatArgs(args), sourceTag(args), { immediate: level === 'ERROR' })
      } catch {
        // Forwarding must never break the caller's logging.
      }
    }
  }

  const onError = (event: ErrorEvent) => {
    const message = event.error instanceof Error ? event.error.message : event.message
    const where = `${event.filename ?? ''}:${event.lineno ?? 0}:${event.colno ?? 0}`
    forwarder.enqueue('ERROR', `[uncaught exception] ${message} @ ${where}`, 'window', { immediate: true })
  }
  const onRejection = (event: PromiseRejectionEvent) => {
    forwarder.enqueue('ERROR', `[unhandledRejection] ${formatArg(event.reason)}`, 'promise', { immediate: true })
  }
  const target = typeof window !== 'undefined' ? window : undefined
  target?.addEventListener('error', onError)
  target?.addEventListener('unhandledrejection', onRejection)

  installed = {
    forwarder,
    uninstall: () => {
      for (const [method, original] of originals) (console as unknown as Record<string, unknown>)[method] = original
      target?.removeEventListener('error', onError)
      target?.removeEventListener('unhandledrejection', onRejection)
      installed = null
    },
  }
  forwarder.enqueue('INFO', '=== 前端启动 ===', 'system')
  return forwarder
}

/** Removes the hooks again (tests). */
export function stopForwardingConsole(): void {
  installed?.uninstall()
}
