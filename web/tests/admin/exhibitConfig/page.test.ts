// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import ExhibitConfig from '../../../src/admin/exhibitConfig/ExhibitConfig.vue'
import { clearExhibitConfigDrafts, getExhibitConfigDraft } from '../../../src/shared/exhibit-config'
import { createFakeBridge, flushPromises, type FakeBridge } from '../../support/fakeBridge'

const feedback = vi.hoisted(() => ({ messages: [] as string[], confirms: [] as unknown[][], answer: true }))
vi.mock('../../../src/shared/feedback', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../../src/shared/feedback')>()
  return {
    ...real,
    showSuccess: (text: string) => feedback.messages.push(`success:${text}`),
    showFailure: (prefix: string, error: unknown) => feedback.messages.push(`error:${prefix}${real.errorText(error)}`),
    confirmWarning: async (...args: unknown[]) => {
      feedback.confirms.push(args)
      return feedback.answer
    },
  }
})

// Mounting Element Plus forms is slow on a loaded machine; nothing here waits on real time.
vi.setConfig({ testTimeout: 30000 })

let bridge: FakeBridge
let wrapper: VueWrapper | null = null
let stored: Record<string, unknown>

beforeEach(() => {
  feedback.messages = []
  feedback.confirms = []
  feedback.answer = true
  clearExhibitConfigDrafts()
  stored = { item_type: 'm3d', model_path: '/sitepack/a.glb', plus: true, plus_tpoints: { Part001: { name: 'A' } } }
  bridge = createFakeBridge()
  bridge.install()
  bridge.on('get_environment_maps', [])
  bridge.on('get_exhibit_config', () => structuredClone(stored))
  bridge.on('save_exhibit_config', ({ config }: Record<string, unknown>) => {
    stored = { ...(config as object), item_type: stored.item_type }
    return null
  })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  bridge.uninstall()
})

const Blank = defineComponent({ name: 'Blank', render: () => h('div') })

async function open(path: string): Promise<{ router: Router; w: VueWrapper }> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/exhibit-config/:id/:name?', component: ExhibitConfig },
      { path: '/:rest(.*)*', component: Blank },
    ],
  })
  await router.push(path)
  await router.isReady()
  wrapper = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [router] } })
  await flushPromises()
  return { router, w: wrapper }
}

const click = async (w: VueWrapper, test: string) => {
  await w.find(`[data-test="${test}"]`).trigger('click')
  await flushPromises()
  await new Promise((r) => setTimeout(r, 20))
  await flushPromises()
}

describe('configuration page', () => {
  it('titles by the draft name, else the route name, else 展品', async () => {
    const { w } = await open('/exhibit-config/3')
    expect(w.find('[data-test="config-title"]').text()).toBe('展品 - 展品配置')
    wrapper!.unmount()
    stored.name = 'x'
    const second = await open('/exhibit-config/4/花瓶')
    expect(second.w.find('[data-test="config-title"]').text()).toBe('花瓶 - 展品配置')
  })

  it.each([
    ['/admin', '/admin'],
    ['/main', '/main'],
    ['%2Fmain%3Feditor%3D1', '/admin'],
    ['x', '/admin'],
    ['%2F%2Fh', '/admin'],
  ])('returnTo %s goes back to %s without a history entry', async (returnTo, target) => {
    const { router, w } = await open(`/exhibit-config/3/a?returnTo=${returnTo}`)
    const replace = vi.spyOn(router, 'replace')
    await click(w, 'config-back')
    expect(replace).toHaveBeenCalledWith(target)
    expect(router.currentRoute.value.fullPath).toBe(target)
  })

  it.each([
    ['m3d', true],
    ['gaussian_test', true],
    ['vd', false],
    ['demo_test', false],
  ])('visual editing for %s: %s', async (type, shown) => {
    stored.item_type = type
    const { w } = await open('/exhibit-config/3/a')
    expect(w.find('[data-test="config-visual"]').exists()).toBe(shown)
  })

  it('visual editing pushes the editor location with this page as return', async () => {
    const { router, w } = await open('/exhibit-config/3/a?returnTo=%2Fadmin')
    await click(w, 'config-visual')
    expect(router.currentRoute.value.path).toBe('/main')
    expect(router.currentRoute.value.query).toEqual({ editor: '1', lockExhibitId: '3', returnTo: '/exhibit-config/3/a?returnTo=%2Fadmin' })
  })

  it('saves with the defaults and reports; a refusal keeps the draft', async () => {
    const { w } = await open('/exhibit-config/3/a')
    await click(w, 'config-save')
    const saved = bridge.callsOf('save_exhibit_config')[0].config as Record<string, unknown>
    expect(saved.buttonsPosition).toEqual({ left: '20px', top: '30%' })
    expect(Object.keys(saved.render_quality as object)).toHaveLength(27)
    expect(feedback.messages).toEqual(['success:配置保存成功'])
    bridge.fail('save_exhibit_config', '配置过深')
    getExhibitConfigDraft(3).state.config.name = '改'
    await click(w, 'config-save')
    expect(feedback.messages.at(-1)).toBe('error:保存失败: 配置过深')
    expect(getExhibitConfigDraft(3).state.config.name).toBe('改')
    expect(getExhibitConfigDraft(3).state.saving).toBe(false)
  })

  it('asks before saving rows that share a name; cancelling saves nothing', async () => {
    const { w } = await open('/exhibit-config/3/a')
    const draft = getExhibitConfigDraft(3)
    draft.addTpoint()
    draft.state.tpointsList[1].key = 'Part001'
    feedback.answer = false
    await click(w, 'config-save')
    expect(feedback.confirms).toEqual([['以下名称重复，保存后只保留最后一项：Part001。是否继续保存？', '名称重复']])
    expect(bridge.callsOf('save_exhibit_config')).toHaveLength(0)
    feedback.answer = true
    await click(w, 'config-save')
    expect(bridge.callsOf('save_exhibit_config')).toHaveLength(1)
  })

  it('a clean draft is loaded afresh on each visit; a dirty one keeps its edits', async () => {
    await open('/exhibit-config/3/a')
    wrapper!.unmount()
    stored.name = '管理页改名'
    await open('/exhibit-config/3/a')
    expect(getExhibitConfigDraft(3).state.config.name).toBe('管理页改名')
    wrapper!.unmount()
    getExhibitConfigDraft(3).state.config.name = '本地编辑'
    await flushPromises()
    stored.name = '又改'
    await open('/exhibit-config/3/a')
    expect(getExhibitConfigDraft(3).state.config.name).toBe('本地编辑')
  })

  it('a non-numeric id reports and never saves', async () => {
    const { w } = await open('/exhibit-config/abc')
    expect(feedback.messages[0]).toMatch(/^error:加载配置失败: /)
    await click(w, 'config-save')
    expect(bridge.callsOf('save_exhibit_config')).toHaveLength(0)
    expect(bridge.callsOf('get_exhibit_config')).toHaveLength(0)
  })

  it('editing a new point position saves first, then opens the editor at that point', async () => {
    const { router, w } = await open('/exhibit-config/3/a')
    const draft = getExhibitConfigDraft(3)
    draft.addTpoint()
    await flushPromises()
    const rows = w.findAll('[data-test="edit-position"]')
    expect(rows).toHaveLength(2)
    await rows[1].trigger('click')
    await flushPromises()
    await new Promise((r) => setTimeout(r, 20))
    expect(bridge.callsOf('save_exhibit_config')).toHaveLength(1)
    expect(router.currentRoute.value.query.editPoint).toBe('Part002')
  })

  it('a failed save on position editing stays on the page', async () => {
    const { router, w } = await open('/exhibit-config/3/a')
    getExhibitConfigDraft(3).addTpoint()
    await flushPromises()
    bridge.fail('save_exhibit_config', '磁盘已满')
    await w.findAll('[data-test="edit-position"]')[1].trigger('click')
    await flushPromises()
    expect(feedback.messages.at(-1)).toBe('error:进入位置编辑失败: 磁盘已满')
    expect(router.currentRoute.value.path).toBe('/exhibit-config/3/a')
  })
})
