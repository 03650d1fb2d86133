// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import AssetPicker from '../../src/features/assetPicker/AssetPicker.vue'
import type { AssetItem } from '../../src/api/types'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'
import { selectStubs } from '../support/elementStubs'
import { feedback } from '../support/fakeFeedback'

vi.mock('../../src/shared/feedback', () => import('../support/fakeFeedback'))

// Model thumbnails are settled by the test, one deferred per rendering.
const renders = vi.hoisted(() => [] as { path: string; resolve(url: string): void }[])
vi.mock('../../src/scene/renderModelThumbnail', () => ({
  renderModelThumbnail: (path: string) => new Promise<string>((resolve) => renders.push({ path, resolve })),
}))

let bridge: FakeBridge
let wrapper: VueWrapper
let library: AssetItem[]
let groups: { id: number; name: string; created_at: string }[]
let nextId: number

function asset(id: number, over: Partial<AssetItem> = {}): AssetItem {
  return {
    id,
    asset_type: 'model',
    name: `模型${id}`,
    original_name: `m${id}.glb`,
    file_path: `/sitepack/.assets/model_${id}.glb`,
    preview_path: null,
    file_size: 2048,
    tags: '[]',
    created_at: '2026-01-02T03:04:05',
    group_id: null,
    group_name: null,
    ...over,
  }
}

function mountPicker(props: Record<string, unknown> = {}) {
  wrapper = mount(AssetPicker, {
    props: { visible: true, fileType: 'model', ...props },
    global: { stubs: { teleport: true, ...selectStubs } },
  })
}

const card = (id: number) => wrapper.find(`[data-test="picker-card-${id}"]`)
const confirmButton = () => wrapper.find('[data-test="picker-confirm"]')
const groupSelect = () => wrapper.find<HTMLSelectElement>('[data-test="picker-group"]')
const chooseGroup = async (value: string) => {
  await groupSelect().setValue(value)
  await flushPromises()
}

beforeEach(() => {
  feedback.reset()
  renders.length = 0
  nextId = 100
  library = [asset(1), asset(2, { group_id: 5, group_name: '展台' })]
  groups = [{ id: 5, name: '展台', created_at: '' }]
  bridge = createFakeBridge()
  bridge.on('list_asset_groups', () => groups)
  bridge.on('list_assets', () => library.map((a) => ({ ...a })))
  bridge.on('upload_asset_from_path', (args: Record<string, unknown>) => {
    const made = asset(nextId++, { name: String(args.sourcePath).split('/').pop() })
    library.push(made)
    return made
  })
  bridge.install()
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  bridge.uninstall()
  vi.restoreAllMocks()
})

describe('AssetPicker', () => {
  it('opens on every group with the type, the cards and their size texts', async () => {
    mountPicker()
    await flushPromises()
    expect(bridge.callsOf('list_assets')).toEqual([{ assetType: 'model', search: null, groupFilter: 'all' }])
    expect(wrapper.text()).toContain('选择模型')
    expect(card(1).text()).toContain('未分组')
    expect(card(2).text()).toContain('展台')
    expect(card(2).text()).toContain('2.0 KB')
  })

  it('reopened after its filtered group vanished elsewhere, it shows "全部目录"', async () => {
    mountPicker()
    await flushPromises()
    await chooseGroup('5')
    expect(bridge.callsOf('list_assets').at(-1)).toMatchObject({ groupFilter: '5' })
    await wrapper.setProps({ visible: false })
    groups = []
    await wrapper.setProps({ visible: true })
    await flushPromises()
    const select = groupSelect().element
    expect(select.options[select.selectedIndex].text).toBe('全部目录')
    expect(bridge.callsOf('list_assets').at(-1)).toMatchObject({ groupFilter: 'all' })
  })

  it.each<[string, string, number | null]>([
    ['"ungrouped"', 'ungrouped', null],
    ['a group', '5', 5],
  ])('three uploads while filtering %s go there and select the third', async (_name, filter, groupId) => {
    mountPicker()
    await flushPromises()
    await chooseGroup(filter)
    bridge.openAnswer = ['/home/op/a.glb', '/home/op/b.glb', '/home/op/c.glb']
    expect(confirmButton().attributes('disabled')).toBeDefined()
    await wrapper.find('[data-test="picker-upload"]').trigger('click')
    await flushPromises()
    expect(bridge.dialogs.open).toEqual([
      { multiple: true, filters: [{ name: '模型文件', extensions: ['glb', 'blend', 'gltf', 'obj', 'fbx', 'ply', 'splat', 'spz', 'ksplat'] }] },
    ])
    expect(bridge.callsOf('upload_asset_from_path')).toEqual(
      ['a', 'b', 'c'].map((n) => ({ sourcePath: `/home/op/${n}.glb`, name: null, tags: null, groupId })),
    )
    expect(feedback.messages).toEqual(['success:成功上传 3 个文件'])
    expect(card(102).classes()).toContain('selected')
    expect(wrapper.findAll('.picker-card.selected')).toHaveLength(1)
    expect(confirmButton().attributes('disabled')).toBeUndefined()
  })

  it('a failed upload stops the rest, says why and still lists what arrived', async () => {
    mountPicker()
    await flushPromises()
    let count = 0
    bridge.on('upload_asset_from_path', () => {
      if (++count === 2) throw '文件超过大小限制'
      const made = asset(nextId++)
      library.push(made)
      return made
    })
    bridge.openAnswer = ['/a.glb', '/b.glb', '/c.glb']
    await wrapper.find('[data-test="picker-upload"]').trigger('click')
    await flushPromises()
    expect(count).toBe(2)
    expect(feedback.messages).toEqual(['error:上传失败: 文件超过大小限制'])
    expect(card(100).exists()).toBe(true)
    expect(wrapper.find('[data-test="picker-upload"]').classes()).not.toContain('is-loading')
  })

  it('deletes after confirmation; a failed deletion says so and reloads the list', async () => {
    mountPicker()
    await flushPromises()
    await card(1).trigger('click')
    await wrapper.find('[data-test="picker-delete-1"]').trigger('click')
    await flushPromises()
    expect(feedback.confirms).toEqual([['确定删除 "模型1"？', '删除确认']])
    // The delete button does not select its card, and the deletion needs the command here.
    expect(feedback.messages).toEqual(['error:删除失败: Command delete_asset not found'])
    expect(bridge.callsOf('list_assets')).toHaveLength(2)
    expect(card(1).classes()).toContain('selected')

    bridge.on('delete_asset', ({ id }: Record<string, unknown>) => {
      library = library.filter((a) => a.id !== id)
      return null
    })
    feedback.messages = []
    await wrapper.find('[data-test="picker-delete-1"]').trigger('click')
    await flushPromises()
    expect(feedback.messages).toEqual(['success:已删除'])
    expect(card(1).exists()).toBe(false)
    expect(confirmButton().attributes('disabled')).toBeDefined()

    feedback.confirmAnswer = false
    await wrapper.find('[data-test="picker-delete-2"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('delete_asset')).toHaveLength(2)
  })

  it('a double click picks at once; "确认选择" picks the selected card', async () => {
    mountPicker()
    await flushPromises()
    await card(2).trigger('dblclick')
    expect(wrapper.emitted('select')).toEqual([['/sitepack/.assets/model_2.glb']])
    expect((wrapper.emitted('select-asset')![0][0] as AssetItem).id).toBe(2)
    expect(wrapper.emitted('update:visible')).toEqual([[false]])
    await card(1).trigger('click')
    await confirmButton().trigger('click')
    expect(wrapper.emitted('select')!.at(-1)).toEqual(['/sitepack/.assets/model_1.glb'])
  })

  it('a failed list says "加载资产列表失败" and leaves loading off', async () => {
    bridge.fail('list_assets', 'db locked')
    mountPicker()
    await flushPromises()
    expect(feedback.messages).toEqual(['error:加载资产列表失败'])
    expect(wrapper.find('[data-test="picker-empty"]').text()).toBe('当前筛选下暂无资源，可上传新文件')
  })

  it('thumbnails of an older list arriving late are revoked, never shown; unmounting releases the rest', async () => {
    library = [asset(1)]
    mountPicker()
    await flushPromises()
    expect(renders.map((r) => r.path)).toEqual(['/sitepack/.assets/model_1.glb'])
    await chooseGroup('ungrouped')
    expect(renders).toHaveLength(2)
    renders[0].resolve('blob:late')
    renders[1].resolve('blob:fresh')
    await flushPromises()
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:late')
    expect(card(1).find('img').attributes('src')).toBe('blob:fresh')
    wrapper.unmount()
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:fresh')
  })
})
