// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import ExhibitConfigTabs from '../../../src/features/exhibitConfig/ExhibitConfigTabs.vue'
import LengthValueEditor from '../../../src/features/exhibitConfig/LengthValueEditor.vue'
import { BLENDER_HINT_KEY } from '../../../src/shared/blenderHint'
import { clearExhibitConfigDrafts, getExhibitConfigDraft, type ExhibitConfigDraft } from '../../../src/shared/exhibit-config'
import { createFakeBridge, flushPromises, type FakeBridge } from '../../support/fakeBridge'

const feedback = vi.hoisted(() => ({ messages: [] as string[], alerts: [] as unknown[][] }))
vi.mock('../../../src/shared/feedback', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../../src/shared/feedback')>()
  return {
    ...real,
    showSuccess: (text: string) => feedback.messages.push(`success:${text}`),
    showFailure: (prefix: string, error: unknown) => feedback.messages.push(`error:${prefix}${real.errorText(error)}`),
    alertBox: async (...args: unknown[]) => {
      feedback.alerts.push(args)
      return false
    },
  }
})
vi.mock('element-plus', async (importOriginal) => {
  const real = await importOriginal<typeof import('element-plus')>()
  const ElMessage = Object.assign((o: { message: string; type: string }) => feedback.messages.push(`${o.type}:${o.message}`), {
    error: (text: string) => feedback.messages.push(`error:${text}`),
    success: (text: string) => feedback.messages.push(`success:${text}`),
  })
  return { ...real, ElMessage }
})

// Mounting Element Plus forms is slow on a loaded machine; nothing here waits on real time.
vi.setConfig({ testTimeout: 30000 })

let bridge: FakeBridge
let wrapper: VueWrapper | null = null
const docs: Record<number, Record<string, unknown>> = {}

beforeEach(() => {
  feedback.messages = []
  feedback.alerts = []
  localStorage.clear()
  clearExhibitConfigDrafts()
  bridge = createFakeBridge()
  bridge.install()
  bridge.on('get_environment_maps', [])
  bridge.on('get_exhibit_config', ({ exhibitId }: Record<string, unknown>) => docs[exhibitId as number] ?? {})
  bridge.on('list_assets', [])
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  bridge.uninstall()
})

async function draftOf(id: number, type: string, doc: Record<string, unknown> = {}): Promise<ExhibitConfigDraft> {
  docs[id] = doc
  const draft = getExhibitConfigDraft(id, { itemType: type, exhibitName: '展品A' })
  await draft.ensureLoaded()
  return draft
}

async function mountTabs(draft: ExhibitConfigDraft, visualEditorMode = false) {
  wrapper = mount(ExhibitConfigTabs, { props: { draft, visualEditorMode }, attachTo: document.body })
  await flushPromises()
  await nextTick()
  return wrapper
}

const tabLabels = (w: VueWrapper) => w.findAll('.el-tabs__item').map((t) => [t.text(), t.classes('is-disabled')])

describe('tabs by type and plus', () => {
  it('a video exhibit shows basic, video, intro and json', async () => {
    const w = await mountTabs(await draftOf(1, 'vd'))
    expect(tabLabels(w)).toEqual([
      ['基础配置', false],
      ['视频配置', false],
      ['介绍配置', false],
      ['JSON配置', false],
    ])
  })

  it('plus off disables three tabs; turning it on enables them without reloading', async () => {
    const draft = await draftOf(2, 'm3d', { plus: false })
    const w = await mountTabs(draft)
    expect(
      tabLabels(w)
        .filter(([, off]) => off)
        .map(([t]) => t),
    ).toEqual(['动画配置', '标注点配置', '按钮配置'])
    ;(draft.state.config as { plus: boolean }).plus = true
    await nextTick()
    expect(tabLabels(w).some(([, off]) => off)).toBe(false)
    expect(bridge.callsOf('get_exhibit_config')).toHaveLength(1)
  })
})

describe('render-quality panel', () => {
  it('SSR sliders stay disabled until the switch, which opens the group', async () => {
    const draft = await draftOf(3, 'm3d')
    draft.state.activeTab = 'postprocess'
    const w = await mountTabs(draft)
    const group = (i: number) => w.findAll('.el-collapse-item')[i]
    const ssrGroup = () => group(4)
    const ssrQuality = () => ssrGroup().findAll('.el-slider__runway')[0]
    expect(ssrGroup().classes()).not.toContain('is-active')
    await ssrGroup().find('.el-collapse-item__header').trigger('click')
    await nextTick()
    expect(ssrGroup().classes()).toContain('is-active')
    expect(ssrQuality().classes()).toContain('is-disabled')
    await ssrGroup().find('.el-collapse-item__header').trigger('click')
    await nextTick()
    expect(ssrGroup().classes()).not.toContain('is-active')
    ;(draft.state.config.render_quality as Record<string, unknown>).ssrEnabled = true
    await nextTick()
    await nextTick()
    expect(ssrQuality().classes()).not.toContain('is-disabled')
    expect(ssrGroup().classes()).toContain('is-active')
    expect(group(0).classes()).toContain('is-active')
    expect(group(2).classes()).toContain('is-active')
    expect(group(3).classes()).not.toContain('is-active')
  })
})

describe('JSON tab', () => {
  async function jsonTab(type = 'm3d') {
    const draft = await draftOf(4, type)
    draft.state.activeTab = 'json'
    const w = await mountTabs(draft)
    return { draft, w, area: () => w.find('.json-text textarea') }
  }

  it('applies each edit that parses; invalid text changes nothing until it parses', async () => {
    const { draft, area } = await jsonTab()
    const doc = JSON.parse((area().element as HTMLTextAreaElement).value)
    await area().setValue(JSON.stringify({ ...doc, name: '新名' }))
    expect(draft.state.config.name).toBe('新名')
    expect((area().element as HTMLTextAreaElement).value).toBe(draft.getJsonPreview())
    await area().setValue('{"name": "半')
    expect(draft.state.config.name).toBe('新名')
    expect((area().element as HTMLTextAreaElement).value).toBe('{"name": "半')
    expect(feedback.messages).toEqual([])
    await area().trigger('blur')
    expect(feedback.messages).toEqual(['error:JSON格式错误'])
  })

  it('format applies and indents; a vd playMode "once" becomes mode click', async () => {
    const { draft, w, area } = await jsonTab('vd')
    await area().setValue('{"video":{"playMode":"once"}')
    await w.find('[data-test="json-format"]').trigger('click')
    expect(feedback.messages).toEqual(['error:JSON格式错误'])
    await area().setValue('{"video":{"playMode":"once"}}')
    await w.find('[data-test="json-format"]').trigger('click')
    expect(feedback.messages.at(-1)).toBe('success:JSON 已格式化')
    expect((draft.getPlainConfig() as { video: { mode: string } }).video.mode).toBe('click')
    expect((area().element as HTMLTextAreaElement).value).toBe(draft.getJsonPreview())
  })
})

describe('Blender button', () => {
  async function modelTab(path: string) {
    const draft = await draftOf(5, 'm3d', { model_path: path })
    draft.state.activeTab = 'model'
    return { draft, w: await mountTabs(draft) }
  }

  it.each([
    ['/sitepack/a.GLB', true],
    ['/sitepack/a.gltf', false],
  ])('%s shows it: %s', async (path, shown) => {
    const { w } = await modelTab(path)
    expect(w.find('[data-test="blender-button"]').exists()).toBe(shown)
  })

  it('the hint follows the first success only; a failure shows the error and no hint', async () => {
    const { w } = await modelTab('/sitepack/a.glb')
    const button = () => w.find('[data-test="blender-button"]')
    bridge.fail('open_exhibit_model_in_blender', '未找到 Blender')
    await button().trigger('click')
    await flushPromises()
    expect(feedback.messages).toEqual(['error:打开 Blender 失败: 未找到 Blender'])
    expect(feedback.alerts).toEqual([])
    bridge.on('open_exhibit_model_in_blender', { ok: true })
    await button().trigger('click')
    await flushPromises()
    expect(bridge.callsOf('open_exhibit_model_in_blender').at(-1)).toEqual({ exhibitId: 5 })
    expect(feedback.alerts).toHaveLength(1)
    expect(feedback.alerts[0][1]).toBe('Blender 插件')
    expect(localStorage.getItem(BLENDER_HINT_KEY)).toBe('1')
    await button().trigger('click')
    await flushPromises()
    expect(feedback.alerts).toHaveLength(1)
    expect(button().attributes('disabled')).toBeUndefined()
  })
})

describe('drag reporting', () => {
  it.each([
    [false, []],
    [true, [true, false]],
  ])('visual editor %s reports %j for a slider press', async (visual, expected) => {
    const draft = await draftOf(6, 'm3d')
    draft.state.activeTab = 'model'
    const w = await mountTabs(draft, visual)
    await w.find('.slider-field').trigger('pointerdown')
    window.dispatchEvent(new Event('pointerup'))
    window.dispatchEvent(new Event('pointerup'))
    expect(w.emitted('button-position-dragging')?.map((e) => e[0]) ?? []).toEqual(expected)
  })
})

describe('LengthValueEditor', () => {
  function host(initial: string, props: Record<string, unknown> = {}) {
    const value = ref(initial)
    const emitted: string[] = []
    const Host = defineComponent({
      setup: () => () =>
        h(LengthValueEditor, {
          ...props,
          modelValue: value.value,
          'onUpdate:modelValue': (v: string) => {
            emitted.push(v)
            value.value = v
          },
        }),
    })
    wrapper = mount(Host)
    return { value, emitted }
  }

  it.each([
    ['700px', {}, ['600px']],
    ['12PX', {}, ['12px']],
    ['abc', { defaultUnit: '%' }, ['0%']],
    ['20px', { defaultUnit: '%', pxRange: [0, 1200], percentRange: [0, 100] }, []],
  ])('%s with %j emits %j', async (initial, props, expected) => {
    const { emitted } = host(initial, props)
    await nextTick()
    expect(emitted).toEqual(expected)
  })

  it('switching the unit emits the clamped value', async () => {
    const { emitted } = host('20px', { defaultUnit: '%', pxRange: [0, 1200], percentRange: [0, 100] })
    const editor = wrapper!.findComponent(LengthValueEditor)
    const select = editor.findComponent({ name: 'ElSelect' })
    select.vm.$emit('update:modelValue', '%')
    await nextTick()
    expect(emitted).toEqual(['20%'])
  })
})
