// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import DataManager from '../../src/admin/data/DataManager.vue'
import { defaultPackageName, IMPORT_CONFIRM_MESSAGE } from '../../src/admin/data/packageTransfer'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'

const feedback = vi.hoisted(() => ({
  messages: [] as string[],
  confirmAnswer: true as boolean | Error,
  alertAnswer: true as boolean,
  confirms: [] as unknown[][],
  alerts: [] as unknown[][],
}))

vi.mock('../../src/shared/feedback', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../src/shared/feedback')>()
  return {
    ...real,
    showSuccess: (text: string) => feedback.messages.push(`success:${text}`),
    showFailure: (prefix: string, error: unknown) => feedback.messages.push(`error:${prefix}${real.errorText(error)}`),
    confirmWarning: async (...args: unknown[]) => {
      feedback.confirms.push(args)
      if (feedback.confirmAnswer instanceof Error) throw feedback.confirmAnswer
      return feedback.confirmAnswer
    },
    alertBox: async (...args: unknown[]) => {
      feedback.alerts.push(args)
      return feedback.alertAnswer
    },
  }
})

let bridge: FakeBridge
let wrapper: VueWrapper

beforeEach(() => {
  feedback.messages = []
  feedback.confirms = []
  feedback.alerts = []
  feedback.confirmAnswer = true
  feedback.alertAnswer = true
  bridge = createFakeBridge()
  bridge.install()
  wrapper = mount(DataManager)
})
afterEach(() => {
  wrapper.unmount()
  bridge.uninstall()
})

const exportButton = () => wrapper.find('[data-test="export"]')
const importButton = () => wrapper.find('[data-test="import"]')

describe('layout', () => {
  it('shows the texts with their back-quotes', () => {
    const text = wrapper.text()
    for (const part of [
      '数据管理',
      '当前仅保留整包备份与整包恢复。',
      '整包备份',
      '导出完整数据包，包含当前 `sitepack/` 目录和 `pvq.db` 数据库，可用于整机备份或整包迁移。设备本机参数会在导入时保留，不随整包覆盖。',
      '整包恢复',
      '选择完整数据包后，会先进行导入准备；准备完成后程序将关闭，并在下次启动时直接覆盖恢复当前 `sitepack/` 和 `pvq.db`。像页面缩放比这类设备本机参数会自动保留。',
    ]) {
      expect(text).toContain(part)
    }
    expect(exportButton().text()).toBe('导出完整包')
    expect(importButton().text()).toBe('导入完整包')
  })
})

describe('export', () => {
  it('proposes the UTC date in the default name', () => {
    // 23:30 on 1 March at UTC-5 is already 2 March in UTC.
    expect(defaultPackageName(new Date('2026-03-01T23:30:00-05:00'))).toBe('pvq-package-2026-03-02.pvqp')
    expect(defaultPackageName(new Date('2026-03-02T00:30:00+08:00'))).toBe('pvq-package-2026-03-01.pvqp')
  })

  it.each<[string, string | null, unknown, string[]]>([
    ['a written package', '/tmp/out.pvqp', { success: true, output_path: '/tmp/out.pvqp', message: '完整包导出成功' }, ['success:完整包导出成功']],
    ['a cancelled dialog', null, undefined, []],
    ['an empty answer', '/tmp/out.pvqp', null, []],
    ['a failed export', '/tmp/out.pvqp', new Error('磁盘已满'), ['error:导出失败: 磁盘已满']],
    ['a failed export with a plain text', '/tmp/out.pvqp', 'Permission denied (os error 13)', ['error:导出失败: Permission denied (os error 13)']],
  ])('%s', async (_name, chosen, answer, messages) => {
    bridge.saveAnswer = chosen
    if (answer instanceof Error || typeof answer === 'string') bridge.fail('export_full_package_cmd', answer as string)
    else bridge.on('export_full_package_cmd', answer)
    await exportButton().trigger('click')
    await flushPromises()
    expect(feedback.messages).toEqual(messages)
    expect(bridge.callsOf('export_full_package_cmd')).toEqual(chosen ? [{ outputPath: chosen }] : [])
    expect(exportButton().attributes('disabled')).toBeUndefined()
    const options = bridge.dialogs.save[0] as { filters: unknown; defaultPath: string }
    expect(options.filters).toEqual([
      { name: 'PVQPackage', extensions: ['pvqp'] },
      { name: 'ZIP', extensions: ['zip'] },
    ])
    expect(options.defaultPath).toMatch(/^pvq-package-\d{4}-\d{2}-\d{2}\.pvqp$/)
  })

  it('is busy while the dialog is open and the export runs', async () => {
    bridge.saveAnswer = '/tmp/out.pvqp'
    const pending = bridge.hold('export_full_package_cmd')
    await exportButton().trigger('click')
    await flushPromises()
    expect(exportButton().attributes('disabled')).toBeDefined()
    await exportButton().trigger('click')
    pending.resolve({ success: true })
    await flushPromises()
    expect(bridge.callsOf('export_full_package_cmd')).toHaveLength(1)
    expect(exportButton().attributes('disabled')).toBeUndefined()
  })
})

describe('import', () => {
  it('stages the chosen package, shows the ready notice and closes the program', async () => {
    bridge.openAnswer = '/home/op/backup.pvqp'
    bridge.on('import_full_package_cmd', {
      success: true,
      package_path: '/home/op/backup.pvqp',
      message: '导入包已就绪，程序关闭后重新启动即可完成恢复',
      prepared_at: 't',
    })
    bridge.on('exit_application', null)
    await importButton().trigger('click')
    await flushPromises()
    expect(feedback.confirms).toEqual([[IMPORT_CONFIRM_MESSAGE, '确认导入完整包']])
    expect(bridge.dialogs.open).toEqual([
      {
        filters: [
          { name: 'PVQPackage', extensions: ['pvqp', 'zip'] },
          { name: 'All Files', extensions: ['*'] },
        ],
        multiple: false,
      },
    ])
    expect(bridge.callsOf('import_full_package_cmd')).toEqual([{ packagePath: '/home/op/backup.pvqp' }])
    expect(feedback.alerts).toEqual([
      ['导入包已就绪，程序关闭后重新启动即可完成恢复', '导入包已就绪', { type: 'success', confirmButtonText: '关闭程序' }],
    ])
    expect(bridge.callsOf('exit_application')).toHaveLength(1)
    expect(feedback.messages).toEqual([])
  })

  it.each<[string, () => void, string[], number]>([
    ['a cancelled confirmation', () => (feedback.confirmAnswer = false), [], 0],
    ['a cancelled open dialog', () => (bridge.openAnswer = null), [], 0],
    ['an invalid package', () => bridge.fail('import_full_package_cmd', '导入包缺少 pvq.db 文件'), ['error:导入失败: 导入包缺少 pvq.db 文件'], 0],
    ['an empty answer', () => bridge.on('import_full_package_cmd', null), [], 0],
    ['a notice closed another way', () => (feedback.alertAnswer = false), [], 0],
    ['a failing exit', () => bridge.fail('exit_application', ''), ['error:导入失败: 未知错误'], 1],
  ])('%s', async (_name, arrange, messages, exits) => {
    bridge.openAnswer = '/home/op/backup.pvqp'
    bridge.on('import_full_package_cmd', { success: true, message: '' })
    bridge.on('exit_application', null)
    arrange()
    await importButton().trigger('click')
    await flushPromises()
    expect(feedback.messages).toEqual(messages)
    expect(bridge.callsOf('exit_application')).toHaveLength(exits)
    expect(importButton().attributes('disabled')).toBeUndefined()
  })

  it('falls back to its own ready text when the answer has no message', async () => {
    bridge.openAnswer = ['/home/op/a.zip']
    bridge.on('import_full_package_cmd', { success: true })
    feedback.alertAnswer = false
    await importButton().trigger('click')
    await flushPromises()
    expect(bridge.callsOf('import_full_package_cmd')).toEqual([{ packagePath: '/home/op/a.zip' }])
    expect(feedback.alerts[0][0]).toBe('导入包已就绪，程序将关闭，请重新启动以完成恢复。')
  })

  it('is disabled while the package is being prepared', async () => {
    bridge.openAnswer = '/home/op/backup.pvqp'
    const pending = bridge.hold('import_full_package_cmd')
    await importButton().trigger('click')
    await flushPromises()
    expect(importButton().attributes('disabled')).toBeDefined()
    await importButton().trigger('click')
    await flushPromises()
    expect(feedback.confirms).toHaveLength(1)
    pending.reject('非法压缩包路径: ../x')
    await flushPromises()
    expect(feedback.messages).toEqual(['error:导入失败: 非法压缩包路径: ../x'])
    expect(importButton().attributes('disabled')).toBeUndefined()
  })
})
