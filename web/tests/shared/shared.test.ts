// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { ElMessageBox } from 'element-plus'
import { alertBox, confirmWarning, errorText } from '../../src/shared/feedback'
import { formatSize } from '../../src/shared/format'
import { useAutosave } from '../../src/shared/autosave'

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
