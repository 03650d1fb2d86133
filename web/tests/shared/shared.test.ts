// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, reactive } from 'vue'
import { mount } from '@vue/test-utils'
import { ElMessageBox } from 'element-plus'
import { alertBox, confirmWarning, errorText } from '../../src/shared/feedback'
import { formatSize } from '../../src/shared/format'
import { useAutosave } from '../../src/shared/autosave'
import { settingsValues, useSettingsForm } from '../../src/shared/settingsForm'
import { gridSlice } from '../../src/shared/gridWindow'

describe('errorText', () => {
  it.each<[unknown, string]>([
    [new Error('磁盘已满'), '磁盘已满'],
    ['导入包缺少 sitepack 目录', '导入包缺少 sitepack 目录'],
    [{ message: 'from an object' }, 'from an object'],
    [{ message: '' }, '[object Object]'],
    [new Error(''), 'Error'],
    ['', '未知错误'],
    [null, '未知错误'],
    [undefined, '未知错误'],
    [42, '42'],
  ])('%s -> %s', (error, text) => {
    expect(errorText(error)).toBe(text)
  })
})

describe('formatSize', () => {
  it.each<[number | null | undefined, boolean, string]>([
    [null, false, '0 B'],
    [0, false, '0 B'],
    [1023, false, '1023 B'],
    [1024, false, '1.0 KB'],
    [1536, false, '1.5 KB'],
    [1048575, false, '1024.0 KB'],
    [1048576, false, '1.0 MB'],
    [5 * 1073741824, false, '5120.0 MB'],
    [1073741823, true, '1024.0 MB'],
    [1073741824, true, '1.00 GB'],
    [1610612736, true, '1.50 GB'],
  ])('%s (with GB: %s) -> %s', (bytes, gb, text) => {
    expect(formatSize(bytes, gb)).toBe(text)
  })
})

describe('message boxes', () => {
  afterEach(() => vi.restoreAllMocks())

  it.each<[string, () => Promise<unknown>, boolean]>([
    ['confirmed', () => Promise.resolve('confirm'), true],
    ['cancelled', () => Promise.reject('cancel'), false],
    ['closed', () => Promise.reject('close'), false],
  ])('a box that is %s', async (_name, outcome, expected) => {
    vi.spyOn(ElMessageBox, 'confirm').mockImplementation(outcome as never)
    vi.spyOn(ElMessageBox, 'alert').mockImplementation(outcome as never)
    expect(await confirmWarning('m', 't')).toBe(expected)
    expect(await alertBox('m', 't')).toBe(expected)
  })

  it('passes any other failure on', async () => {
    vi.spyOn(ElMessageBox, 'confirm').mockImplementation((() => Promise.reject(new Error('boom'))) as never)
    await expect(confirmWarning('m', 't')).rejects.toThrow('boom')
  })
})

describe('useAutosave', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function host(save: () => void) {
    let api!: ReturnType<typeof useAutosave>
    const wrapper = mount(
      defineComponent({
        setup() {
          api = useAutosave(save)
          return () => h('div')
        },
      }),
    )
    return { wrapper, api }
  }

  it('saves once, 700 ms after the last change', () => {
    const save = vi.fn()
    const { api, wrapper } = host(save)
    api.schedule()
    vi.advanceTimersByTime(500)
    api.schedule()
    vi.advanceTimersByTime(699)
    expect(save).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(save).toHaveBeenCalledTimes(1)
    wrapper.unmount()
    expect(save).toHaveBeenCalledTimes(1)
  })

  it('saves a pending change when the page goes away instead of losing it', () => {
    const save = vi.fn()
    const { api, wrapper } = host(save)
    api.schedule()
    wrapper.unmount()
    expect(save).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(2000)
    expect(save).toHaveBeenCalledTimes(1)
  })

  it('flush saves now and cancel drops the change', async () => {
    const save = vi.fn()
    const { api } = host(save)
    api.schedule()
    await api.flush()
    expect(save).toHaveBeenCalledTimes(1)
    await api.flush()
    api.schedule()
    api.cancel()
    vi.advanceTimersByTime(2000)
    expect(save).toHaveBeenCalledTimes(1)
  })
})

describe('settings form', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function form(values: { a: number; b: string }, writes: string[]) {
    return useSettingsForm({
      values: () => values,
      load: async () => {},
      write: async (taken) => void writes.push(JSON.stringify(taken)),
      loadFailure: 'load',
      saveLog: 'save',
    })
  }

  it('saves the writes of one moment once, and nothing when they end where they began', async () => {
    const values = settingsValues({ a: 1, b: 'x' })
    const writes: string[] = []
    const f = form(values, writes)
    await f.load()
    values.a = 2
    values.b = 'y'
    await vi.advanceTimersByTimeAsync(0)
    expect(f.saveState.value).toBe('pending')
    values.a = 1
    values.b = 'x'
    await vi.advanceTimersByTimeAsync(0)
    expect(f.saveState.value).toBe('saved')
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toEqual([])
    values.a = 3
    values.b = 'z'
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toEqual(['{"a":3,"b":"z"}'])
  })

  it('saves what an edit changed during a running save, and again after a failed one', async () => {
    const values = settingsValues({ a: 1, b: 'x' })
    const writes: string[] = []
    let finish: (ok: boolean) => void = () => {}
    const f = useSettingsForm({
      values: () => values,
      load: async () => {},
      write: (taken) => {
        writes.push(JSON.stringify(taken))
        return new Promise<void>((done, fail) => (finish = (ok) => (ok ? done() : fail(new Error('disk full')))))
      },
      loadFailure: 'load',
      saveLog: 'save',
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await f.load()
    values.a = 2
    await vi.advanceTimersByTimeAsync(1000)
    // While the first write runs: one key back to what the save took, another changed.
    values.a = 3
    values.a = 2
    values.b = 'y'
    finish(true)
    await vi.advanceTimersByTimeAsync(1000)
    values.b = 'z'
    finish(false)
    await vi.advanceTimersByTimeAsync(1000)
    expect(f.saveState.value).toBe('error')
    finish(true)
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toEqual(['{"a":2,"b":"x"}', '{"a":2,"b":"y"}', '{"a":2,"b":"z"}'])
    expect(f.saveState.value).toBe('saved')
  })

  it('refuses values whose writes it cannot see (they would never be saved)', () => {
    expect(() => form(reactive({ a: 1, b: 'x' }), [])).toThrow()
  })
})

describe('gridSlice', () => {
  // 1,000 cards of 100 px (+ 10 px gap) in a 450 px wide grid: 4 columns, 250 rows of 110 px.
  const base = { width: 450, viewTop: 0, viewBottom: 600, count: 1000, minColumn: 100, gap: 10, rowHeight: 100, overscan: 1, align: 1 }
  it.each<[string, Partial<typeof base>, { columns: number; start: number; end: number; padTop: number; padBottom: number }]>([
    ['top of the grid', {}, { columns: 4, start: 0, end: 28, padTop: 0, padBottom: 243 * 110 }],
    ['scrolled into the middle', { viewTop: 5500, viewBottom: 6100 }, { columns: 4, start: 196, end: 228, padTop: 49 * 110, padBottom: 193 * 110 }],
    ['scrolled past the end', { viewTop: 40000, viewBottom: 40600 }, { columns: 4, start: 1000, end: 1000, padTop: 250 * 110, padBottom: 0 }],
    ['the grid below the screen', { viewTop: -800, viewBottom: -200 }, { columns: 4, start: 0, end: 0, padTop: 0, padBottom: 250 * 110 }],
    ['a last row cut short', { count: 10, viewBottom: 5000 }, { columns: 4, start: 0, end: 10, padTop: 0, padBottom: 0 }],
    ['no card measured yet: four rows', { rowHeight: 0 }, { columns: 4, start: 0, end: 16, padTop: 0, padBottom: 0 }],
    ['not laid out: everything', { width: 0 }, { columns: 1, start: 0, end: 1000, padTop: 0, padBottom: 0 }],
    [
      'striped rows start on an even row',
      { viewTop: 5500, viewBottom: 6100, align: 2 },
      { columns: 4, start: 192, end: 228, padTop: 48 * 110, padBottom: 193 * 110 },
    ],
    ['narrower than a column: one', { width: 50 }, { columns: 1, start: 0, end: 7, padTop: 0, padBottom: 993 * 110 }],
  ])('%s', (_name, change, want) => {
    const slice = gridSlice({ ...base, ...change })
    expect(slice).toEqual(want)
    // Measured: the padding and the rendered rows always add up to the whole grid.
    if (slice.padTop + slice.padBottom > 0) {
      const count = change.count ?? base.count
      const rendered = Math.ceil((slice.end - slice.start) / slice.columns)
      expect(slice.padTop + slice.padBottom + rendered * 110).toBe(Math.ceil(count / slice.columns) * 110)
    }
  })
})
