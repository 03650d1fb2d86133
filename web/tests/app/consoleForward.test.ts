// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { LogForwarder, forwardConsoleToLog, formatArgs, sourceTag, stopForwardingConsole } from '../../src/app/consoleForward'
import type { IncomingLogEntry } from '../../src/api/types'
import { createFakeBridge, flushPromises, type FakeBridge } from '../support/fakeBridge'

describe('formatArgs and sourceTag', () => {
  const selfRef: Record<string, unknown> = { a: 1 }
  selfRef.me = selfRef
  const err = new TypeError('boom')

  it.each<[string, unknown[], string, string]>([
    ['a bracketed tag', ['[App] 设备状态上报失败:', err], `[App] 设备状态上报失败: TypeError: boom\n${err.stack}`, 'App'],
    // The tag comes from the first argument's plain text, whatever its type.
    ['an object and null', [{ a: 1 }, null], '{"a":1} null', 'object Object'],
    ['undefined and numbers', [undefined, 3, true], 'undefined 3 true', 'js'],
    ['a self-referencing object', [selfRef], '[object Object]', 'object Object'],
    ['a nested object, compact', ['[S]', { b: [1, { c: 'x' }] }], '[S] {"b":[1,{"c":"x"}]}', 'S'],
    ['a 30-character tag', [`[${'x'.repeat(30)}] ok`], `[${'x'.repeat(30)}] ok`, 'x'.repeat(30)],
    ['a 31-character tag', [`[${'x'.repeat(31)}] ok`], `[${'x'.repeat(31)}] ok`, 'js'],
    ['an empty bracket pair', ['[] ok'], '[] ok', 'js'],
    ['a number first', [42, '[App]'], '42 [App]', 'js'],
    ['no arguments', [], '', 'js'],
    ['a tag not at the start', [' [App] x'], ' [App] x', 'js'],
    ['a time tag', ['[10:00:01] 左按钮'], '[10:00:01] 左按钮', '10:00:01'],
  ])('%s', (_name, args, message, tag) => {
    expect(formatArgs(args)).toBe(message)
    expect(sourceTag(args)).toBe(tag)
  })

  it('writes an error without a stack with an empty last line', () => {
    const e = new Error('x')
    e.stack = undefined
    expect(formatArgs([e])).toBe('Error: x\n')
  })
})

describe('LogForwarder batching', () => {
  let batches: IncomingLogEntry[][]
  let forwarder: LogForwarder

  beforeEach(() => {
    vi.useFakeTimers()
    batches = []
    forwarder = new LogForwarder(
      async (entries) => {
        batches.push(entries)
      },
      () => true,
    )
  })
  afterEach(() => vi.useRealTimers())

  it('sends ten lines of 50 ms as one batch in call order', async () => {
    for (let i = 0; i < 10; i++) {
      forwarder.enqueue('INFO', `line ${i}`, 'js')
      vi.advanceTimersByTime(5)
    }
    expect(batches).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(200)
    expect(batches).toHaveLength(1)
    expect(batches[0].map((e) => e.message)).toEqual([...Array(10).keys()].map((i) => `line ${i}`))
  })

  it('does not restart a pending timer', async () => {
    forwarder.enqueue('INFO', 'a', null)
    await vi.advanceTimersByTimeAsync(150)
    forwarder.enqueue('INFO', 'b', null)
    await vi.advanceTimersByTimeAsync(50)
    expect(batches.map((b) => b.map((e) => e.message))).toEqual([['a', 'b']])
    forwarder.enqueue('INFO', 'c', null, { delay: 1000 })
    await vi.advanceTimersByTimeAsync(999)
    expect(batches).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(batches).toHaveLength(2)
  })

  it('sends the queue with an immediate entry at once and cancels the timer', async () => {
    forwarder.enqueue('INFO', 'a', 'x')
    forwarder.enqueue('ERROR', 'b', '', { immediate: true })
    await flushPromises()
    expect(batches).toEqual([
      [
        { level: 'INFO', message: 'a', source: 'x' },
        { level: 'ERROR', message: 'b', source: null },
      ],
    ])
    await vi.advanceTimersByTimeAsync(1000)
    expect(batches).toHaveLength(1)
  })

  it('loses a failed batch silently and sends the next', async () => {
    const sent: string[][] = []
    let fail = true
    const spy = vi.spyOn(console, 'error')
    const f = new LogForwarder(
      async (entries) => {
        if (fail) throw 'disk full'
        sent.push(entries.map((e) => e.message))
      },
      () => true,
    )
    f.enqueue('INFO', 'lost', null, { immediate: true })
    await flushPromises()
    fail = false
    f.enqueue('INFO', 'kept', null, { immediate: true })
    await flushPromises()
    expect(sent).toEqual([['kept']])
    expect(spy).not.toHaveBeenCalled()
  })

  it('writes batches in the order they were made', async () => {
    const started: string[] = []
    const release: (() => void)[] = []
    const f = new LogForwarder(
      (entries) => {
        started.push(entries[0].message)
        return new Promise<void>((r) => release.push(r))
      },
      () => true,
    )
    f.enqueue('INFO', 'timed', null)
    await vi.advanceTimersByTimeAsync(200)
    f.enqueue('ERROR', 'urgent', null, { immediate: true })
    await flushPromises()
    expect(started).toEqual(['timed'])
    release[0]()
    await flushPromises()
    expect(started).toEqual(['timed', 'urgent'])
    expect(f.pending).toBe(0)
  })

  it('queues nothing outside the shell', async () => {
    const f = new LogForwarder(
      async (entries) => {
        batches.push(entries)
      },
      () => false,
    )
    f.enqueue('ERROR', 'x', null, { immediate: true })
    f.enqueue('INFO', 'y', null)
    await vi.advanceTimersByTimeAsync(500)
    expect(f.pending).toBe(0)
    expect(batches).toHaveLength(0)
  })
})

describe('forwardConsoleToLog', () => {
  let bridge: FakeBridge

  beforeEach(() => {
    vi.useFakeTimers()
    bridge = createFakeBridge()
    bridge.on('write_logs_batch', null)
    bridge.install()
    for (const m of ['debug', 'log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  })
  afterEach(() => {
    stopForwardingConsole()
    bridge.uninstall()
    vi.restoreAllMocks()
    vi.useRealTimers()
  })

  const sentEntries = () => bridge.callsOf('write_logs_batch').flatMap((a) => a.entries as IncomingLogEntry[])

  it('logs the start line and forwards each console method with its level and tag', async () => {
    forwardConsoleToLog()
    console.debug('[Scene] d')
    console.log('plain')
    console.info('[i] info')
    console.warn('[App] 设备状态上报失败:', 'x')
    await vi.advanceTimersByTimeAsync(200)
    expect(bridge.callsOf('write_logs_batch')).toHaveLength(1)
    expect(sentEntries()).toEqual([
      { level: 'INFO', message: '=== 前端启动 ===', source: 'system' },
      { level: 'DEBUG', message: '[Scene] d', source: 'Scene' },
      { level: 'INFO', message: 'plain', source: 'js' },
      { level: 'INFO', message: '[i] info', source: 'i' },
      { level: 'WARN', message: '[App] 设备状态上报失败: x', source: 'App' },
    ])
  })

  it('sends console.error with everything queued before it at once', async () => {
    forwardConsoleToLog()
    console.log('a')
    console.error('[X] bad')
    await flushPromises()
    expect(bridge.callsOf('write_logs_batch')).toHaveLength(1)
    expect(sentEntries().map((e) => e.level)).toEqual(['INFO', 'INFO', 'ERROR'])
  })

  it('forwards uncaught errors and unhandled rejections at once', async () => {
    forwardConsoleToLog()
    window.dispatchEvent(
      new ErrorEvent('error', {
        message: 'x is not defined',
        filename: 'index.js',
        lineno: 3,
        colno: 7,
        error: new ReferenceError('x is not defined'),
      }),
    )
    window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'db gone' }))
    await flushPromises()
    const entries = sentEntries()
    expect(entries).toContainEqual({ level: 'ERROR', message: '[uncaught exception] x is not defined @ index.js:3:7', source: 'window' })
    expect(entries).toContainEqual({ level: 'ERROR', message: '[unhandledRejection] db gone', source: 'promise' })
  })

  it('stays silent when the bridge is absent', async () => {
    bridge.uninstall()
    forwardConsoleToLog()
    console.error('x')
    await vi.advanceTimersByTimeAsync(500)
    expect(bridge.calls).toHaveLength(0)
  })
})
