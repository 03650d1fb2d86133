// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { ElSelect } from 'element-plus'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'
import { feedback } from '../support/fakeFeedback'
import type { BackgroundItem } from '../../src/api/types'

vi.mock('../../src/shared/feedback', () => import('../support/fakeFeedback'))
vi.mock('../../src/api/paths', () => ({ toAssetUrl: async (p: string) => `url:${p}` }))
// Mounting the kit's table and dialogs is slow on a loaded machine.
vi.setConfig({ testTimeout: 30000 })

const BackgroundManager = (await import('../../src/admin/backgrounds/BackgroundManager.vue')).default

// The picker as the page sees it: its properties, and a way to hand back an asset.
const PickerStub = defineComponent({
  name: 'AssetPicker',
  props: { visible: Boolean, fileType: String, title: String },
  emits: ['update:visible', 'select', 'select-asset'],
  setup: () => () => h('div', { class: 'picker-stub' }),
})

const record = (id: number, name: string, over: Partial<BackgroundItem> = {}): BackgroundItem => ({
  id,
  name,
  preview_path: null,
  src_path: `/data/sitepack/bg/${id}.jpg`,
  item_type: 'img',
  reflection_hdri_path: null,
  sort_order: id,
  ...over,
})

let bridge: FakeBridge
let wrapper: VueWrapper
let stored: string | null

const mountPage = async () => {
  wrapper = mount(BackgroundManager, {
    attachTo: document.body,
    global: { stubs: { EnvironmentMapPreview: true, AssetPicker: PickerStub } },
  })
  await flushPromises()
}
const defaultSelect = () => wrapper.findAllComponents(ElSelect)[0]
const picker = () => wrapper.findComponent(PickerStub)
const rows = () => wrapper.findAll('.el-table__body tr')

beforeEach(() => {
  feedback.reset()
  stored = '2'
  bridge = createFakeBridge()
  bridge.install()
  bridge.on('get_backgrounds', () => [record(1, '展厅'), record(2, '夜景', { item_type: 'video', src_path: '/v.mp4' })])
  bridge.on('get_setting', () => stored)
  bridge.on('set_setting', ({ value }: Record<string, unknown>) => {
    stored = String(value)
    return null
  })
  bridge.on('get_environment_maps', () => [])
  bridge.on('save_background', () => 9)
  bridge.on('delete_background', () => null)
})
afterEach(() => {
  wrapper?.unmount()
  bridge.uninstall()
})

describe('default background', () => {
  it.each<[string | null, string]>([
    ['2', '2'],
    [' 1 ', '1'],
    ['7', '__system_white_bg__'],
    ['', '__system_white_bg__'],
    [null, '__system_white_bg__'],
  ])('stored %j shows %j and writes nothing', async (value, shown) => {
    stored = value
    await mountPage()
    expect(defaultSelect().props('modelValue')).toBe(shown)
    expect(bridge.callsOf('set_setting')).toHaveLength(0)
  })

  it.each<[string, string, string]>([
    ['1', '1', 'success:默认背景已切换为“展厅”'],
    ['__system_white_bg__', '', 'success:默认背景已切换为系统空白背景'],
  ])('choosing %j stores %j', async (choice, value, message) => {
    await mountPage()
    defaultSelect().vm.$emit('change', choice)
    await flushPromises()
    expect(bridge.callsOf('set_setting')).toEqual([{ key: 'default_background_id', value }])
    expect(feedback.messages).toEqual([message])
    expect(defaultSelect().props('modelValue')).toBe(choice)
  })

  it('a failed save puts the select back', async () => {
    await mountPage()
    bridge.fail('set_setting', 'disk full')
    defaultSelect().vm.$emit('change', '1')
    await flushPromises()
    expect(defaultSelect().props('modelValue')).toBe('2')
    expect(feedback.messages).toEqual(['error:默认背景保存失败: disk full'])
  })

  it('a failed load says so', async () => {
    bridge.fail('get_backgrounds', 'db locked')
    await mountPage()
    expect(feedback.messages).toEqual(['error:加载失败: db locked'])
  })
})

describe('table', () => {
  it('lists previews, types and reflection labels', async () => {
    bridge.on('get_backgrounds', () => [
      record(1, '展厅', { reflection_hdri_path: 'HDRIs/GSG_PRO_STUDIOS_METAL_001.jpg' }),
      record(2, '夜景', { item_type: 'video', src_path: '/v.mp4' }),
      record(3, '空', { item_type: 'video', src_path: '' }),
    ])
    await mountPage()
    expect(rows()).toHaveLength(3)
    const [image, video, none] = rows()
    expect(image.find('img').attributes('src')).toBe('url:/data/sitepack/bg/1.jpg')
    expect(image.text()).toContain('图片')
    expect(image.text()).toContain('Metal 001')
    expect(video.find('video').attributes('src')).toBe('url:/v.mp4')
    expect(video.text()).toContain('视频')
    expect(video.text()).toContain('未绑定')
    expect(none.text()).toContain('无预览')
  })
})

describe('add, edit and delete', () => {
  it('adds a video background picked from the library', async () => {
    await mountPage()
    await wrapper.find('[data-test="add"]').trigger('click')
    await flushPromises()
    expect(document.body.textContent).toContain('添加背景')
    await wrapper.findAll('[data-test="form-type"] input')[1].setValue(true)
    await wrapper.find('[data-test="pick-source"]').trigger('click')
    expect(picker().props()).toMatchObject({ visible: true, fileType: 'video', title: '选择背景视频' })
    picker().vm.$emit('select-asset', {
      id: 4,
      asset_type: 'video',
      name: '海浪',
      original_name: 'wave.mp4',
      file_path: '/sitepack/.assets/wave.mp4',
      preview_path: null,
    })
    await flushPromises()
    expect(picker().props('visible')).toBe(false)

    await wrapper.find('[data-test="pick-poster"]').trigger('click')
    expect(picker().props()).toMatchObject({ visible: true, fileType: 'image', title: '选择视频预览图' })
    picker().vm.$emit('select-asset', { id: 5, asset_type: 'image', file_path: '/sitepack/.assets/p.jpg', preview_path: null })
    await flushPromises()

    const before = bridge.callsOf('get_backgrounds').length
    await wrapper.find('[data-test="save"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('save_background')).toEqual([
      {
        item: {
          id: null,
          name: '海浪',
          item_type: 'video',
          src_path: '/sitepack/.assets/wave.mp4',
          preview_path: '/sitepack/.assets/p.jpg',
          reflection_hdri_path: null,
          sort_order: 2,
        },
      },
    ])
    expect(feedback.messages).toEqual(['success:添加成功'])
    expect(bridge.callsOf('get_backgrounds').length).toBe(before + 1)
  })

  it('an invalid form sends nothing; a failed save keeps the dialog open', async () => {
    await mountPage()
    await wrapper.find('[data-test="add"]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test="save"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('save_background')).toHaveLength(0)
    // The kit shows a field's message a moment after its state changes.
    await vi.waitFor(() => {
      expect(document.body.textContent).toContain('请输入名称')
      expect(document.body.textContent).toContain('请选择背景资源')
    })

    await wrapper.findAll('.el-table__body tr')[0].find('[data-test="edit"]').trigger('click')
    await flushPromises()
    bridge.fail('save_background', '背景不存在')
    await wrapper.find('[data-test="save"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('save_background')[0]).toMatchObject({ item: { id: 1, name: '展厅', preview_path: '/data/sitepack/bg/1.jpg' } })
    expect(feedback.messages).toEqual(['error:保存失败: 背景不存在'])
    expect(document.body.textContent).toContain('编辑背景')
  })

  it('deletes after the confirmation only', async () => {
    await mountPage()
    feedback.confirmAnswer = false
    await rows()[0].find('[data-test="delete"]').trigger('click')
    await flushPromises()
    expect(feedback.confirms).toEqual([['确定要删除背景 "展厅" 吗？', '确认删除']])
    expect(bridge.callsOf('delete_background')).toHaveLength(0)

    feedback.confirmAnswer = true
    await rows()[0].find('[data-test="delete"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('delete_background')).toEqual([{ id: 1 }])
    expect(feedback.messages).toEqual(['success:删除成功'])
  })
})
