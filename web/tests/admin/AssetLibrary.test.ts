// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import AssetLibrary from '../../src/admin/assets/AssetLibrary.vue'
import { BLENDER_HINT_KEY } from '../../src/shared/blenderHint'
import type { AssetItem } from '../../src/api/types'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'
import { selectStubs } from '../support/elementStubs'
import { feedback } from '../support/fakeFeedback'

vi.mock('../../src/shared/feedback', () => import('../support/fakeFeedback'))
vi.mock('../../src/scene/renderModelThumbnail', () => ({ renderModelThumbnail: async () => '' }))

let bridge: FakeBridge
let wrapper: VueWrapper
let library: AssetItem[]
let groups: { id: number; name: string; created_at: string }[]
let windows: Set<string>
let windowCalls: string[]

function asset(id: number, asset_type: string, name: string, over: Partial<AssetItem> = {}): AssetItem {
  const ext = { model: 'glb', video: 'mp4', audio: 'mp3', image: 'png' }[asset_type] ?? 'bin'
  return {
    id,
    asset_type,
    name,
    original_name: `${name}.${ext}`,
    file_path: `/sitepack/.assets/${asset_type}_${id}.${ext}`,
    preview_path: null,
    file_size: 1024 * id,
    tags: '[]',
    created_at: '2026-05-06T07:08:09',
    group_id: null,
    group_name: null,
    ...over,
  }
}

async function mountLibrary() {
  wrapper = mount(AssetLibrary, { global: { stubs: { teleport: true, ...selectStubs } } })
  await flushPromises()
}

const find = (test: string) => wrapper.find(`[data-test="${test}"]`)
const inCard = (id: number, test: string) => wrapper.find(`[data-test="card-${id}"] [data-test="${test}"]`)
const click = async (test: string) => {
  await find(test).trigger('click')
  await flushPromises()
}
const lastList = () => bridge.callsOf('list_assets').at(-1)

beforeEach(() => {
  feedback.reset()
  localStorage.clear()
  library = [asset(1, 'model', '展台模型'), asset(2, 'video', '宣传片'), asset(3, 'image', '海报', { preview_path: '/sitepack/.assets/thumb_3.jpg' })]
  groups = [{ id: 3, name: '展台视频', created_at: '' }]
  windows = new Set()
  windowCalls = []
  bridge = createFakeBridge()
  bridge.on('list_asset_groups', () => groups)
  bridge.on('list_assets', () => library.map((a) => ({ ...a })))
  bridge.on('delete_asset', ({ id }: Record<string, unknown>) => {
    library = library.filter((a) => a.id !== id)
    return null
  })
  const w = bridge.shim.window
  w.getByLabel = async (label) => windows.has(label)
  w.create = async (label, options) => {
    windowCalls.push(`create ${label} ${JSON.stringify(options)}`)
    windows.add(label)
  }
  w.show = async (label) => void windowCalls.push(`show ${label}`)
  w.setFocus = async (label) => void windowCalls.push(`focus ${label}`)
  bridge.install()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => 'blob:thumb')
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  bridge.uninstall()
  vi.restoreAllMocks()
})

describe('AssetLibrary: lists', () => {
  it('starts with every type, group and name; shows cards, footer and summary; listens for edited images', async () => {
    await mountLibrary()
    expect(bridge.callsOf('list_asset_groups')).toHaveLength(1)
    expect(bridge.callsOf('list_assets')).toEqual([{ assetType: null, search: null, groupFilter: 'all' }])
    expect(find('caption').text()).toBe('全部目录')
    expect(find('summary').text()).toBe('当前结果 3 项，已选 0 项')
    expect(find('footer').text()).toBe('共 3 个资源，总大小 6.0 KB')
    const first = wrapper.find('[data-test="card-1"]').text()
    for (const part of ['展台模型', '模型', '未分组', '1.0 KB', '2026-05-06 07:08']) expect(first).toContain(part)
    expect(inCard(1, 'blender').exists()).toBe(true)
    expect(inCard(1, 'edit-image').exists()).toBe(false)
    expect(inCard(2, 'compress').exists()).toBe(true)
    expect(inCard(3, 'edit-image').exists()).toBe(true)
    expect(bridge.listenerCount('asset-library:image-updated')).toBe(1)
  })

  it('reloads with fresh thumbnails when an editor window saved, and stops listening when left', async () => {
    bridge.files.set('/home/op/.local/share/com.vlmr.pvq/sitepack/.assets/thumb_3.jpg', new Uint8Array([1]))
    await mountLibrary()
    expect(inCard(3, 'name').exists()).toBe(true)
    expect(wrapper.find('[data-test="card-3"] img').attributes('src')).toBe('blob:thumb')
    bridge.deliver('asset-library:image-updated', { assetId: 3 })
    await flushPromises()
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:thumb')
    expect(bridge.callsOf('list_assets')).toHaveLength(2)
    expect(bridge.callsOf('list_asset_groups')).toHaveLength(1)
    wrapper.unmount()
    expect(bridge.listenerCount('asset-library:image-updated')).toBe(0)
  })

  it('a group list failing at start-up says so; a failing asset list keeps what was shown', async () => {
    bridge.fail('list_asset_groups', 'no such table: asset_groups')
    await mountLibrary()
    expect(feedback.messages).toEqual(['error:加载分组失败: no such table: asset_groups'])
    expect(wrapper.findAll('.asset-card')).toHaveLength(3)
    bridge.fail('list_assets', 'database is locked')
    await wrapper.find('[data-test="card-2"]').trigger('click')
    await find('group-ungrouped').trigger('click')
    await flushPromises()
    expect(feedback.messages.at(-1)).toBe('error:加载资产列表失败: database is locked')
    expect(wrapper.findAll('.asset-card')).toHaveLength(3)
    expect(find('summary').text()).toBe('当前结果 3 项，已选 1 项')
    expect(find('grid').classes()).not.toContain('is-loading')
  })

  it('filters by type, search as typed on Enter, and group; choosing the current group does nothing', async () => {
    await mountLibrary()
    await wrapper.findAll('[data-test="type-filter"] input')[4].setValue(true)
    await flushPromises()
    expect(lastList()).toEqual({ assetType: 'image', search: null, groupFilter: 'all' })
    await find('search').setValue(' 海报 ')
    expect(bridge.callsOf('list_assets')).toHaveLength(2)
    await find('search').trigger('keyup', { key: 'Enter' })
    await flushPromises()
    expect(lastList()).toEqual({ assetType: 'image', search: ' 海报 ', groupFilter: 'all' })
    await click('group-3')
    expect(lastList()).toMatchObject({ groupFilter: '3' })
    expect(find('caption').text()).toBe('展台视频')
    await click('group-3')
    expect(bridge.callsOf('list_assets')).toHaveLength(4)
    expect(find('group-rename').exists()).toBe(true)
  })

  it('a filter group and a move target that vanished fall back to "all" and "ungrouped"', async () => {
    await mountLibrary()
    await click('group-3')
    await wrapper.find('[data-test="card-1"]').trigger('click')
    await find('move-target').setValue('3')
    groups = []
    bridge.on('create_asset_group', null)
    feedback.promptAnswer = '客户A'
    await click('group-create')
    expect(bridge.callsOf('create_asset_group')).toEqual([{ name: '客户A' }])
    expect(feedback.messages).toEqual(['success:分组已创建'])
    expect(find('caption').text()).toBe('全部目录')
    expect((find('move-target').element as HTMLSelectElement).value).toBe('ungrouped')
    expect(find('group-rename').exists()).toBe(false)
  })
})

describe('AssetLibrary: selection, moves, deletions, uploads', () => {
  it('moves the selection in the order it was ticked, then reloads (clearing it)', async () => {
    bridge.on('move_assets_to_group', null)
    await mountLibrary()
    await wrapper.find('[data-test="card-3"]').trigger('click')
    await wrapper.find('[data-test="card-1"] .card-check input').setValue(true)
    expect(find('summary').text()).toBe('当前结果 3 项，已选 2 项')
    expect(find('delete-selected').text()).toBe('删除选中 (2)')
    await find('move-target').setValue('3')
    await click('move')
    expect(bridge.callsOf('move_assets_to_group')).toEqual([{ assetIds: [3, 1], groupId: 3 }])
    expect(feedback.messages).toEqual(['success:已移动 2 个资源'])
    expect(find('summary').text()).toBe('当前结果 3 项，已选 0 项')
    await click('select-all')
    expect(find('select-all').exists()).toBe(false)
    await find('move-target').setValue('ungrouped')
    await click('move')
    expect(bridge.callsOf('move_assets_to_group')[1]).toEqual({ assetIds: [1, 2, 3], groupId: null })
  })

  it('a batch deletion stops at a failure, says so and shows what is left', async () => {
    await mountLibrary()
    await click('select-all')
    const remove = ({ id }: Record<string, unknown>) => {
      if (id === 2) throw '文件被占用'
      library = library.filter((a) => a.id !== id)
      return null
    }
    bridge.on('delete_asset', remove)
    await click('delete-selected')
    expect(feedback.confirms).toEqual([['确定删除选中的 3 个资源？', '批量删除']])
    expect(bridge.callsOf('delete_asset')).toEqual([{ id: 1 }, { id: 2 }])
    expect(feedback.messages).toEqual(['error:删除失败: 文件被占用'])
    expect(wrapper.findAll('.asset-card').map((c) => c.attributes('data-test'))).toEqual(['card-2', 'card-3'])
    expect(find('summary').text()).toBe('当前结果 2 项，已选 0 项')
  })

  it.each<[string, () => void, string[], number]>([
    ['deletes after confirmation', () => {}, ['success:已删除'], 2],
    ['says why a deletion failed and reloads', () => bridge.fail('delete_asset', 'busy'), ['error:删除失败: busy'], 2],
    ['does nothing when cancelled', () => (feedback.confirmAnswer = false), [], 1],
  ])('one card: %s', async (_name, arrange, messages, lists) => {
    await mountLibrary()
    arrange()
    await inCard(2, 'delete').trigger('click')
    await flushPromises()
    expect(feedback.confirms[0]).toEqual(['确定删除 "宣传片"？此操作不可恢复。', '删除确认'])
    expect(feedback.messages).toEqual(messages)
    expect(bridge.callsOf('list_assets')).toHaveLength(lists)
  })

  it('uploads every chosen file into the viewed group, going on after a failure', async () => {
    let n = 0
    bridge.on('upload_asset_from_path', ({ sourcePath }: Record<string, unknown>) => {
      if (String(sourcePath).endsWith('b.glb')) throw '文件大小超过限制'
      return asset(100 + n++, 'model', 'x')
    })
    await mountLibrary()
    await click('group-3')
    bridge.openAnswer = ['/home/op/a.glb', 'C:\\in\\b.glb', '/home/op/c.mp4']
    await click('upload')
    expect((bridge.dialogs.open[0] as { filters: { name: string }[] }).filters[0].name).toBe('所有支持的文件')
    expect(bridge.callsOf('upload_asset_from_path').map((c) => c.groupId)).toEqual([3, 3, 3])
    expect(feedback.messages).toEqual(['error:上传失败 (b.glb): 文件大小超过限制', 'success:成功上传 2 个文件'])
    expect(bridge.callsOf('list_assets')).toHaveLength(3)
    expect(find('upload').classes()).not.toContain('is-loading')
  })
})

describe('AssetLibrary: card actions', () => {
  const rename = async (id: number, text: string, how: 'enter' | 'blur' | 'both') => {
    await inCard(id, 'rename').trigger('click')
    await flushPromises()
    const input = wrapper.find(`input[data-test="rename-input-${id}"]`)
    await input.setValue(text)
    if (how !== 'blur') await input.trigger('keyup', { key: 'Enter' })
    if (how !== 'enter' && input.element.isConnected) await input.trigger('blur')
    await flushPromises()
  }

  it('a blank or unchanged name sends nothing; a new one is trimmed, sent once and shown', async () => {
    bridge.on('rename_asset', null)
    await mountLibrary()
    await rename(1, '   ', 'enter')
    await rename(1, ' 展台模型 ', 'blur')
    expect(bridge.callsOf('rename_asset')).toEqual([])
    await rename(1, ' 新名字 ', 'both')
    expect(bridge.callsOf('rename_asset')).toEqual([{ id: 1, name: '新名字' }])
    expect(inCard(1, 'name').text()).toBe('新名字')
    expect(feedback.messages).toEqual(['success:重命名成功'])
    expect(bridge.callsOf('list_assets')).toHaveLength(1)
    bridge.fail('rename_asset', '名称过长')
    await rename(1, 'x', 'enter')
    expect(feedback.messages.at(-1)).toBe('error:重命名失败: 名称过长')
    expect(inCard(1, 'name').text()).toBe('新名字')
  })

  it('re-encodes a video once at a time and reports the saving', async () => {
    const job = bridge.hold('compress_video_asset')
    await mountLibrary()
    await inCard(2, 'compress').trigger('click')
    await flushPromises()
    expect(feedback.confirms).toEqual([
      [
        '确定压缩视频 "宣传片" 吗？将使用 FFmpeg 按 CRF 25 重新编码，并直接覆盖原文件。此操作不可恢复。',
        '压缩视频',
        { confirmButtonText: '开始压缩', cancelButtonText: '取消' },
      ],
    ])
    await inCard(2, 'compress').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('compress_video_asset')).toEqual([{ id: 2 }])
    job.resolve({ old_size: 2_097_152, new_size: 1_048_576 })
    await flushPromises()
    expect(feedback.messages).toEqual(['success:压缩完成，节省 1.0 MB（50.0%）'])
    expect(bridge.callsOf('list_assets')).toHaveLength(2)
    bridge.fail('compress_video_asset', 'ffmpeg 未找到')
    await inCard(2, 'compress').trigger('click')
    await flushPromises()
    expect(feedback.messages.at(-1)).toBe('error:压缩失败: ffmpeg 未找到')
    expect(inCard(2, 'compress').classes()).not.toContain('is-loading')
  })

  it('opens a GLB in Blender; the add-on hint comes after the first success only', async () => {
    bridge.fail('open_model_asset_in_blender', '未检测到 Blender')
    await mountLibrary()
    await inCard(1, 'blender').trigger('click')
    await flushPromises()
    expect(feedback.messages).toEqual(['error:打开 Blender 失败: 未检测到 Blender'])
    expect(feedback.alerts).toEqual([])
    bridge.on('open_model_asset_in_blender', { blend_created: true, addon_path: '/opt/addon.py' })
    await inCard(1, 'blender').trigger('click')
    await flushPromises()
    bridge.on('open_model_asset_in_blender', { blend_created: false, addon_path: '/opt/addon.py' })
    await inCard(1, 'blender').trigger('click')
    await flushPromises()
    expect(feedback.messages.slice(1)).toEqual(['success:已创建并打开 展台模型.blend', 'success:已打开 展台模型.blend'])
    expect(feedback.alerts).toHaveLength(1)
    expect(feedback.alerts[0][0]).toContain('内置插件资源：/opt/addon.py')
    expect(localStorage.getItem(BLENDER_HINT_KEY)).toBe('1')
    expect(inCard(1, 'blender').text()).toBe('Blender')
  })

  it('" 编辑 " opens the image editor window once and then brings it to the front', async () => {
    await mountLibrary()
    await inCard(3, 'edit-image').trigger('click')
    await flushPromises()
    await inCard(3, 'edit-image').trigger('click')
    await flushPromises()
    expect(windowCalls).toEqual([
      `create image-editor-3 ${JSON.stringify({
        url: 'index.html#/test-image?assetId=3&assetPath=%2Fsitepack%2F.assets%2Fimage_3.png&assetName=%E6%B5%B7%E6%8A%A5&previewPath=%2Fsitepack%2F.assets%2Fthumb_3.jpg',
        title: '海报 - 图片编辑',
        width: 1480,
        height: 940,
        minWidth: 1180,
        minHeight: 780,
        center: true,
        resizable: true,
      })}`,
      'show image-editor-3',
      'focus image-editor-3',
    ])
    bridge.shim.window.create = async () => {
      throw 'a window with label `image-editor-3` already exists'
    }
    windows.clear()
    await inCard(3, 'edit-image').trigger('click')
    await flushPromises()
    expect(feedback.messages).toEqual(['error:打开图片编辑窗口失败: a window with label `image-editor-3` already exists'])
  })
})
