// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import ExhibitManager from '../../src/admin/exhibits/ExhibitManager.vue'
import { clearPathCaches } from '../../src/api/paths'
import type { ExhibitItem } from '../../src/api/types'
import { exhibitItem } from '../support/exhibits'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'

// Mounting the UI kit's table and dialog is slow on a loaded machine; the bound is not a speed check.
vi.setConfig({ testTimeout: 30000 })

const feedback = vi.hoisted(() => ({
  messages: [] as string[],
  confirmAnswer: true,
  confirms: [] as unknown[][],
}))

vi.mock('../../src/shared/feedback', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../src/shared/feedback')>()
  return {
    ...real,
    showSuccess: (text: string) => feedback.messages.push(`success:${text}`),
    showInfo: (text: string) => feedback.messages.push(`info:${text}`),
    showWarning: (text: string) => feedback.messages.push(`warning:${text}`),
    showFailure: (prefix: string, error: unknown) => feedback.messages.push(`error:${prefix}${real.errorText(error)}`),
    confirmWarning: async (...args: unknown[]) => {
      feedback.confirms.push(args)
      return feedback.confirmAnswer
    },
  }
})

const DATA = '/home/op/.local/share/com.vlmr.pvq'

const record = exhibitItem

let bridge: FakeBridge
let router: Router
let wrapper: VueWrapper
let stored: ExhibitItem[]
let nextId: number

/** A catalogue in memory that answers the manager's commands the way the core does. */
function installCatalogue(initial: ExhibitItem[]) {
  stored = initial
  nextId = 100
  bridge.on('get_exhibits', () => structuredClone(stored))
  bridge.on('get_project_directory', `${DATA}/sitepack`)
  bridge.on('save_exhibit', ({ item }: Record<string, unknown>) => {
    const it = item as ExhibitItem
    if (it.id == null) {
      const id = nextId++
      stored.push({ ...it, id })
      return id
    }
    const row = stored.find((r) => r.id === it.id)!
    for (const key of ['model_path', 'video_path', 'preview_path', 'config_json'] as const) if (it[key]) row[key] = it[key]
    Object.assign(row, { project_name: it.project_name, description: it.description, sort_order: it.sort_order })
    return it.id
  })
  for (const cmd of [
    'update_exhibit_orders',
    'set_default_exhibit',
    'set_exhibit_enabled',
    'set_exhibit_loop_enabled',
    'clear_exhibit_preview',
    'delete_exhibit',
  ]) {
    bridge.on(cmd, null)
  }
  bridge.on('get_project_file_info', ({ filePath }: Record<string, unknown>) => ({ exists: true, path: filePath, extension: 'glb', size_mb: '1.50' }))
  bridge.on('upload_asset_from_path', ({ sourcePath }: Record<string, unknown>) => asset(String(sourcePath)))
  bridge.on('upload_asset', ({ originalName }: Record<string, unknown>) => asset(String(originalName)))
}

function asset(name: string) {
  const ext = name.slice(name.lastIndexOf('.') + 1).toLowerCase()
  const image = ['png', 'jpg', 'jpeg'].includes(ext)
  return {
    id: 1,
    asset_type: image ? 'image' : 'model',
    name,
    original_name: name,
    file_path: `/sitepack/.assets/file_1.${ext}`,
    preview_path: image ? '/sitepack/.assets/thumb_1.jpg' : null,
    file_size: 10,
    tags: '[]',
    created_at: '',
    group_id: null,
    group_name: null,
  }
}

async function mountManager(initial: ExhibitItem[]) {
  installCatalogue(initial)
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/admin', component: { template: '<div />' } },
      { path: '/exhibit-config/:id/:name?', component: { template: '<div />' } },
    ],
  })
  await router.push('/admin')
  wrapper = mount(ExhibitManager, { global: { plugins: [router], stubs: { AssetPicker: true } }, attachTo: document.body })
  await settle()
}

async function settle() {
  await flushPromises()
  await flushPromises()
}

beforeEach(() => {
  feedback.messages = []
  feedback.confirms = []
  feedback.confirmAnswer = true
  clearPathCaches()
  bridge = createFakeBridge({ dataDir: DATA })
  bridge.install()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  bridge.uninstall()
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const rows = () => wrapper.findAll('.exhibit-table .el-table__body-wrapper tbody tr')
const names = () =>
  wrapper
    .findAll('[data-test="project-name"]')
    .filter((n) => n.element.tagName === 'SPAN')
    .map((n) => n.text())
const rowButton = (row: number, test: string) => rows()[row].find(`[data-test="${test}"]`)
const dialogVisible = () => {
  const dialog = document.querySelector('.exhibit-dialog') as HTMLElement | null
  return !!dialog && dialog.closest('.el-overlay')?.getAttribute('style')?.includes('display: none') !== true
}

describe('list', () => {
  it('shows the records in order with type tags, unknown types as their own text', async () => {
    await mountManager([record(1), record(2, { item_type: 'vd' }), record(3, { item_type: 'hologram' }), record(4, { item_type: '' })])
    expect(names()).toEqual(['展品1', '展品2', '展品3', '展品4'])
    expect(wrapper.findAll('[data-test="type-tag"]').map((t) => t.text())).toEqual(['3D模型', '视频', 'hologram', '未知类型'])
    expect(wrapper.text()).toContain('无预览')
  })

  it('reads each preview into a blob URL; an unreadable one stays without preview', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.files.set(`${DATA}/sitepack/e1/p.png`, new Uint8Array([1, 2, 3]))
    await mountManager([record(1, { preview_path: `${DATA}/sitepack/e1/p.png` }), record(2, { preview_path: `${DATA}/sitepack/e2/gone.png` })])
    await settle()
    const cells = rows().map((r) => r.find('.preview-thumb'))
    expect(cells[0].classes()).not.toContain('preview-none')
    expect(cells[1].text()).toBe('无预览')
    expect(warn).toHaveBeenCalled()
  })

  it.each([
    ['default', '设为默认显示产品'],
    ['loop', '控制是否参与首页自动循环播放'],
  ])('hovering the %s box shows its tooltip', async (test, text) => {
    await mountManager([record(1), record(2)])
    const tooltip = wrapper.findComponent({ name: 'ElTooltip' })
    expect(tooltip.props('visible')).toBe(false)
    await rowButton(1, test).element.parentElement!.dispatchEvent(new MouseEvent('mouseenter'))
    await settle()
    expect([tooltip.props('visible'), tooltip.props('content')]).toEqual([true, text])
    await rowButton(1, test).element.parentElement!.dispatchEvent(new MouseEvent('mouseleave'))
    await settle()
    expect(tooltip.props('visible')).toBe(false)
  })

  it('a failed load shows its text', async () => {
    installCatalogue([])
    bridge.fail('get_exhibits', 'poisoned lock: another task failed inside')
    router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { template: '<div />' } }] })
    wrapper = mount(ExhibitManager, { global: { plugins: [router] } })
    await settle()
    expect(feedback.messages).toEqual(['error:加载失败: poisoned lock: another task failed inside'])
  })
})

describe('order', () => {
  it('the first row cannot move up, the last not down', async () => {
    await mountManager([record(1), record(2), record(3)])
    expect(rowButton(0, 'move-up').attributes('disabled')).toBeDefined()
    expect(rowButton(0, 'move-down').attributes('disabled')).toBeUndefined()
    expect(rowButton(2, 'move-down').attributes('disabled')).toBeDefined()
  })

  it('moving row 2 down shows the new order at once and stores every index', async () => {
    await mountManager([record(1, { sort_order: 7 }), record(2, { sort_order: 9 }), record(3, { sort_order: 9 })])
    const held = bridge.hold('update_exhibit_orders')
    await rowButton(1, 'move-down').trigger('click')
    await flushPromises()
    expect(names()).toEqual(['展品1', '展品3', '展品2'])
    expect(rowButton(0, 'move-down').attributes('disabled')).toBeDefined()
    held.resolve(null)
    await settle()
    expect(bridge.callsOf('update_exhibit_orders')).toEqual([
      {
        orders: [
          { id: 1, sort_order: 0 },
          { id: 3, sort_order: 1 },
          { id: 2, sort_order: 2 },
        ],
      },
    ])
    expect(feedback.messages).toEqual(['success:排序已保存'])
  })

  it('a failed reorder reloads the stored order', async () => {
    await mountManager([record(1), record(2)])
    bridge.fail('update_exhibit_orders', 'disk full')
    await rowButton(0, 'move-down').trigger('click')
    await settle()
    expect(feedback.messages).toEqual(['error:保存排序失败: disk full'])
    expect(names()).toEqual(['展品1', '展品2'])
    expect(bridge.callsOf('get_exhibits')).toHaveLength(2)
  })
})

describe('flags', () => {
  it('ticking a record as default names it and reloads; the default box is locked', async () => {
    await mountManager([record(1, { is_default: 1 }), record(2, { project_name: 'Chair' })])
    expect(rowButton(0, 'default').find('input').attributes('disabled')).toBeDefined()
    await rowButton(1, 'default').find('input').setValue(true)
    await settle()
    expect(bridge.callsOf('set_default_exhibit')).toEqual([{ id: 2 }])
    expect(feedback.messages).toEqual(['success:"Chair" 已设为默认显示产品'])
    expect(bridge.callsOf('get_exhibits')).toHaveLength(2)
  })

  it.each<[string, string, boolean, string]>([
    ['enabled', 'set_exhibit_enabled', false, 'success:展品已禁用'],
    ['loop', 'set_exhibit_loop_enabled', false, 'success:展品已移出循环播放'],
  ])('%s off calls %s', async (test, cmd, enabled, message) => {
    await mountManager([record(5)])
    const control = rowButton(0, test)
    if (test === 'enabled') await control.trigger('click')
    else await control.find('input').setValue(false)
    await settle()
    expect(bridge.callsOf(cmd)).toEqual([{ id: 5, enabled }])
    expect(feedback.messages).toEqual([message])
  })

  it('switching on, and a failure', async () => {
    await mountManager([record(5, { is_enabled: 0, include_in_loop: 0 })])
    await rowButton(0, 'enabled').trigger('click')
    await rowButton(0, 'loop').find('input').setValue(true)
    await settle()
    expect(feedback.messages).toEqual(['success:展品已启用', 'success:展品已加入循环播放'])
    bridge.fail('set_exhibit_enabled', '展品不存在')
    await rowButton(0, 'enabled').trigger('click')
    await settle()
    expect(feedback.messages.at(-1)).toBe('error:操作失败: 展品不存在')
  })
})

describe('delete and configure', () => {
  it('asks first; cancelling changes nothing', async () => {
    await mountManager([record(1, { project_name: 'Chair' })])
    feedback.confirmAnswer = false
    await rowButton(0, 'delete').trigger('click')
    await settle()
    const [message, title] = feedback.confirms[0] as [{ children: string }, string]
    expect(title).toBe('确认删除')
    expect(message.children).toBe('确定要删除展品"Chair"吗？\n\n注意：这会同时删除数据库记录和对应的文件夹！')
    expect(bridge.callsOf('delete_exhibit')).toEqual([])
    feedback.confirmAnswer = true
    await rowButton(0, 'delete').trigger('click')
    await settle()
    expect(bridge.callsOf('delete_exhibit')).toEqual([{ id: 1 }])
    expect(feedback.messages).toEqual(['success:删除成功'])
  })

  it('a failed deletion shows its text and lists what is stored', async () => {
    await mountManager([record(1), record(2)])
    bridge.on('delete_exhibit', ({ id }: Record<string, unknown>) => {
      stored = stored.filter((r) => r.id !== id)
      throw '删除文件夹失败: Permission denied'
    })
    await rowButton(0, 'delete').trigger('click')
    await settle()
    expect(feedback.messages).toEqual(['error:删除失败: 删除文件夹失败: Permission denied'])
    expect(names()).toEqual(['展品2'])
  })

  it('configure opens the configuration page with the way back', async () => {
    await mountManager([record(7, { project_name: 'A/B 展品' })])
    await rowButton(0, 'configure').trigger('click')
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/exhibit-config/7/A%2FB%20%E5%B1%95%E5%93%81?returnTo=/admin')
    expect(router.currentRoute.value.params.id).toBe('7')
    expect(router.currentRoute.value.query.returnTo).toBe('/admin')
  })
})

// The dialog, driven through its own controls.
const dlg = () => wrapper.findComponent({ name: 'ExhibitDialog' })
const inDialog = (test: string) => dlg().find(`[data-test="${test}"]`)
// The UI kit puts a field's attributes on its input element.
const dialogInput = (test: string) => dlg().find(`input[data-test="${test}"]`)
const picker = () => dlg().findComponent({ name: 'AssetPicker' })

async function pick(slot: string, path: string) {
  await inDialog(`pick-${slot}`).trigger('click')
  picker().vm.$emit('select', path)
  await settle()
}

function fileDrop(name: string, size = 3, uri: string | null = null) {
  const file = { name, size, arrayBuffer: async () => new Uint8Array(Math.min(size, 16)).buffer }
  return {
    files: [file],
    items: [],
    getData: (type: string) => (type === 'text/uri-list' && uri ? uri : ''),
  }
}

async function drop(slot: string, transfer: unknown) {
  await inDialog(`drop-${slot}`).trigger('drop', { dataTransfer: transfer })
  await settle()
}

describe('dialog: adding', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: 1700000000000 }))

  it('opens with the new-record defaults', async () => {
    await mountManager([record(1), record(2)])
    await wrapper.find('[data-test="add"]').trigger('click')
    await settle()
    expect(dialogVisible()).toBe(true)
    expect(dlg().text()).toContain('添加展品')
    expect((dialogInput('project-name').element as HTMLInputElement).value).toBe('exhibit_1700000000000')
    expect(inDialog('type-lock-tip').exists()).toBe(false)
    expect((dialogInput('path-model').element as HTMLInputElement).placeholder).toBe(
      '请选择模型文件 (.glb, .blend, .gltf, .obj, .fbx, .ply, .splat, .spz, .ksplat) 或拖拽到此处',
    )
    await inDialog('save').trigger('click')
    await settle()
    const [saved] = bridge.callsOf('save_exhibit') as { item: ExhibitItem }[]
    expect(saved.item).toMatchObject({ id: null, project_name: 'exhibit_1700000000000', item_type: 'm3d', sort_order: 2, config_json: null })
    expect(saved.item).not.toHaveProperty('demo_scene')
    expect(feedback.messages).toEqual(['success:添加成功'])
    expect(stored).toHaveLength(3)
  })

  it('picking a model for a new exhibit creates it first, locks the type, and the save updates it', async () => {
    await mountManager([])
    await wrapper.find('[data-test="add"]').trigger('click')
    await dialogInput('project-name').setValue('')
    await settle()
    await pick('model', '/sitepack/.assets/model_1.glb')
    const saves = bridge.callsOf('save_exhibit') as { item: ExhibitItem }[]
    expect(saves.map((s) => [s.item.id, s.item.project_name, s.item.model_path])).toEqual([
      [null, 'exhibit_1700000000000', null],
      [100, 'exhibit_1700000000000', '/sitepack/.assets/model_1.glb'],
    ])
    expect(feedback.messages).toEqual(['info:正在创建展品...', 'success:展品创建成功', 'success:文件已从资产库关联'])
    expect(inDialog('type-lock-tip').text()).toBe('展品创建后项目类型会锁定，不能再切换为其他类型。')
    expect(inDialog('item-type').find('input').attributes('disabled')).toBeDefined()
    expect(inDialog('info-model').text()).toContain('1.50 MB')
    expect(inDialog('info-model').text()).toContain('GLB')
    expect((dialogInput('project-name').element as HTMLInputElement).value).toBe('exhibit_1700000000000')
    await dialogInput('project-name').setValue('Chair')
    await inDialog('save').trigger('click')
    await settle()
    expect(stored.map((r) => [r.id, r.project_name, r.model_path])).toEqual([[100, 'Chair', '/sitepack/.assets/model_1.glb']])
    expect(feedback.messages.at(-1)).toBe('success:添加成功')
  })

  it('two links close together create one record', async () => {
    await mountManager([])
    await wrapper.find('[data-test="add"]').trigger('click')
    await settle()
    const creation = bridge.hold('save_exhibit')
    await inDialog('pick-model').trigger('click')
    picker().vm.$emit('select', '/sitepack/.assets/a.glb')
    await inDialog('pick-preview').trigger('click')
    picker().vm.$emit('select', '/sitepack/.assets/b.jpg')
    await settle()
    expect(bridge.callsOf('save_exhibit')).toHaveLength(1)
    installCatalogue(stored)
    creation.resolve(100)
    await settle()
    const saves = (bridge.callsOf('save_exhibit') as { item: ExhibitItem }[]).map((s) => [s.item.id, s.item.model_path, s.item.preview_path])
    expect(saves).toEqual([
      [null, null, null],
      [100, '/sitepack/.assets/a.glb', null],
      [100, null, '/sitepack/.assets/b.jpg'],
    ])
  })

  it('a failed creation stops the link, and the next link tries again', async () => {
    await mountManager([])
    await wrapper.find('[data-test="add"]').trigger('click')
    bridge.fail('save_exhibit', '不支持的展品类型: x')
    await pick('model', '/sitepack/.assets/a.glb')
    expect(feedback.messages.at(-1)).toBe('error:创建展品失败: 不支持的展品类型: x')
    expect(inDialog('pick-model').attributes('class')).not.toContain('is-loading')
    installCatalogue(stored)
    await pick('model', '/sitepack/.assets/a.glb')
    expect(stored).toHaveLength(1)
    expect(feedback.messages.at(-1)).toBe('success:文件已从资产库关联')
  })

  it('a failed save shows its text and keeps the dialog open', async () => {
    await mountManager([])
    await wrapper.find('[data-test="add"]').trigger('click')
    bridge.on('save_exhibit', () => {
      throw { code: 'E1' }
    })
    await inDialog('save').trigger('click')
    await settle()
    expect(feedback.messages).toEqual(['error:保存失败: {"code":"E1"}'])
    expect(dialogVisible()).toBe(true)
    expect(inDialog('save').classes()).not.toContain('is-loading')
  })
})

describe('dialog: drops', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }))

  async function openEditOf(fields: Partial<ExhibitItem> = {}) {
    await mountManager([record(1, fields)])
    await rowButton(0, 'edit').trigger('click')
    await settle()
  }

  it('a .txt file on the model zone is refused and nothing is uploaded', async () => {
    await openEditOf()
    await drop('model', fileDrop('notes.txt'))
    expect(feedback.messages).toEqual(['warning:不支持的文件格式，请上传 .glb, .blend, .gltf, .obj, .fbx, .ply, .splat, .spz 或 .ksplat 文件'])
    expect(bridge.calls.filter((c) => c.cmd.startsWith('upload_'))).toEqual([])
  })

  it.each<[string, unknown, string]>([
    ['no file', { files: [], items: [], getData: () => '' }, 'warning:无法获取拖拽的文件'],
    ['an empty file', fileDrop('empty.glb', 0), 'warning:无法获取拖拽的文件'],
    [
      'a file without extension',
      fileDrop('model'),
      'warning:不支持的文件格式，请上传 .glb, .blend, .gltf, .obj, .fbx, .ply, .splat, .spz 或 .ksplat 文件',
    ],
    [
      'a folder',
      { ...fileDrop('scans.glb', 4096, 'file:///home/op/scans.glb'), items: [{ webkitGetAsEntry: () => ({ isDirectory: true }) }] },
      'warning:无法获取拖拽的文件',
    ],
  ])('%s uploads nothing', async (_name, transfer, message) => {
    await openEditOf()
    await drop('model', transfer)
    expect(feedback.messages).toEqual([message])
    expect(bridge.calls.filter((c) => c.cmd.startsWith('upload_'))).toEqual([])
  })

  it('100 MB without a local path is refused; with one it goes through the path', async () => {
    await openEditOf()
    await drop('model', fileDrop('big.glb', 100 * 1024 * 1024))
    expect(feedback.messages).toEqual(['error:上传到资产库失败: 当前拖拽文件未提供本地路径，无法安全上传大文件。请改用资产库上传按钮选择文件。'])
    expect(bridge.calls.filter((c) => c.cmd.startsWith('upload_'))).toEqual([])
    expect(inDialog('pick-model').classes()).not.toContain('is-loading')

    feedback.messages = []
    await drop('model', fileDrop('big.glb', 100 * 1024 * 1024, 'file:///home/op/My%20Models/big.glb'))
    expect(bridge.callsOf('upload_asset_from_path')).toEqual([{ sourcePath: '/home/op/My Models/big.glb', name: null, tags: null, groupId: null }])
    expect(stored[0].model_path).toBe('/sitepack/.assets/file_1.glb')
    expect(feedback.messages).toEqual(['success:文件已上传到资产库并关联'])
  })

  it('a small file without a path goes as bytes; progress returns to 0 a second later', async () => {
    await openEditOf()
    await drop('model', fileDrop('chair.glb', 5))
    const [call] = bridge.callsOf('upload_asset')
    expect(call.fileData).toBeInstanceOf(Uint8Array)
    expect(call).toMatchObject({ originalName: 'chair.glb', name: null, tags: null, groupId: null })
    expect(dlg().find('.media-progress').exists()).toBe(true)
    vi.advanceTimersByTime(1000)
    await settle()
    expect(dlg().find('.media-progress').exists()).toBe(false)
  })

  it.each<[string, string, string]>([
    ['with a thumbnail links the thumbnail', 'photo.png', '/sitepack/.assets/thumb_1.jpg'],
    ['without one links the image', 'photo.webp', '/sitepack/.assets/file_1.webp'],
  ])('an image dropped on the preview %s', async (_name, file, linked) => {
    bridge.files.set(`${DATA}${linked}`, new Uint8Array([1]))
    await openEditOf()
    await drop('preview', fileDrop(file))
    expect(stored[0].preview_path).toBe(linked)
    expect(feedback.messages).toEqual(['success:预览图已上传到资产库并关联'])
    expect(inDialog('preview-image').attributes('src')).toMatch(/^blob:/)
  })

  it('opening the dialog three times and dropping once uploads once', async () => {
    await mountManager([record(1)])
    for (let i = 0; i < 3; i++) {
      await rowButton(0, 'edit').trigger('click')
      await settle()
      await inDialog('cancel').trigger('click')
      await settle()
    }
    await rowButton(0, 'edit').trigger('click')
    await settle()
    await drop('model', fileDrop('chair.glb'))
    expect(bridge.callsOf('upload_asset')).toHaveLength(1)
  })

  it('the drag-over state follows entries and exits, and closing the dialog ends it', async () => {
    await openEditOf()
    const zone = () => inDialog('drop-model')
    await zone().trigger('dragenter')
    await zone().trigger('dragenter')
    await zone().trigger('dragleave')
    expect(zone().classes()).toContain('is-drag-over')
    await zone().trigger('dragleave')
    expect(zone().classes()).not.toContain('is-drag-over')
    await zone().trigger('dragenter')
    await inDialog('cancel').trigger('click')
    await rowButton(0, 'edit').trigger('click')
    await settle()
    expect(zone().classes()).not.toContain('is-drag-over')
  })

  it('a failed upload shows its text and leaves the slot free', async () => {
    await openEditOf()
    bridge.fail('upload_asset', '文件过大')
    await drop('model', fileDrop('chair.glb'))
    expect(feedback.messages).toEqual(['error:上传到资产库失败: 文件过大'])
    expect(inDialog('pick-model').classes()).not.toContain('is-loading')
  })

  it('a drop beside the zones is cancelled while the dialog is open', async () => {
    await openEditOf()
    const event = new Event('drop', { bubbles: true, cancelable: true })
    document.body.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
    await inDialog('cancel').trigger('click')
    await settle()
    const later = new Event('drop', { bubbles: true, cancelable: true })
    document.body.dispatchEvent(later)
    expect(later.defaultPrevented).toBe(false)
  })
})

describe('dialog: editing', () => {
  it('a demo_test exhibit shows its particles scene; switching to earth saves earth', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await mountManager([record(3, { item_type: 'demo_test', config_json: '{"demo_scene":"particles","speed":2}' })])
    await rowButton(0, 'edit').trigger('click')
    await settle()
    expect(dlg().text()).toContain('编辑展品')
    const radios = inDialog('demo-scene').findAll('input')
    expect((radios[1].element as HTMLInputElement).checked).toBe(true)
    expect(inDialog('item-type').find('input').attributes('disabled')).toBeDefined()
    await radios[0].setValue(true)
    await inDialog('save').trigger('click')
    await settle()
    expect(JSON.parse(stored[0].config_json!)).toEqual({ speed: 2, demo_scene: 'earth' })
    expect(feedback.messages).toEqual(['success:更新成功'])
  })

  it('clearing the preview clears the record’s preview and reloads', async () => {
    bridge.files.set(`${DATA}/sitepack/e1/p.png`, new Uint8Array([1]))
    await mountManager([record(1, { preview_path: `${DATA}/sitepack/e1/p.png` })])
    await rowButton(0, 'edit').trigger('click')
    await settle()
    await inDialog('clear-preview').trigger('click')
    await settle()
    expect(bridge.callsOf('clear_exhibit_preview')).toEqual([{ id: 1 }])
    expect(feedback.messages).toEqual(['success:预览图已清除'])
    expect(inDialog('preview-placeholder').text()).toContain('选择预览图')
  })
})
