// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createFakeBridge, flushPromises, type FakeBridge } from '../../support/fakeBridge'
import { createDisplay } from '../../support/fakeDisplay'
import { clearExhibitConfigDrafts, getExhibitConfigDraft } from '../../../src/shared/exhibit-config'
import EditorPanel from '../../../src/display/editor/EditorPanel.vue'
import { useEditorMode } from '../../../src/display/editor/useEditorMode'

vi.setConfig({ testTimeout: 30000 })

let bridge: FakeBridge
let wrapper: VueWrapper | null = null

beforeEach(() => {
  clearExhibitConfigDrafts()
  bridge = createFakeBridge()
  bridge.install()
  bridge.on('get_environment_maps', [])
  bridge.on('get_exhibit_config', { plus: true, plus_tpoints: { Part001: { name: '把手' } } })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  bridge.uninstall()
})

async function panel() {
  const d = createDisplay({ editor: '1', lockExhibitId: '7' })
  const editor = useEditorMode(d.ctx, { replace: vi.fn(), container: () => null })
  const draft = getExhibitConfigDraft(7, { itemType: 'm3d', exhibitName: '花瓶' })
  await draft.ensureLoaded()
  d.ctx.draft = draft
  // The tabs have tests of their own.
  wrapper = mount(EditorPanel, { props: { state: d.state, draft, editor }, global: { stubs: { ExhibitConfigTabs: true } } })
  await flushPromises()
  return { d, editor, draft, w: wrapper }
}

describe('editor panel', () => {
  it('shows the name, the buttons in order, and collapses to 展开配置', async () => {
    const { w, editor } = await panel()
    expect(w.find('[data-test="editor-title"]').text()).toBe('花瓶')
    expect(w.findAll('.editor-actions button').map((b) => b.text())).toEqual(['HDR显示', '返回', '刷新预览', '保存配置', '‹'])
    await w.find('[data-test="editor-collapse"]').trigger('click')
    expect(w.find('[data-test="editor-panel"]').exists()).toBe(false)
    expect(w.find('[data-test="editor-expand"]').text()).toBe('展开配置')
    editor.hooks.togglePanel()
    await nextTick()
    expect(w.find('[data-test="editor-panel"]').exists()).toBe(true)
  })

  it('turns see-through while the tabs report a drag', async () => {
    const { w } = await panel()
    const tabs = w.findComponent({ name: 'ExhibitConfigTabs' })
    tabs.vm.$emit('button-position-dragging', true)
    await nextTick()
    expect(w.find('[data-test="editor-panel"]').classes()).toContain('is-see-through')
    tabs.vm.$emit('button-position-dragging', false)
    await nextTick()
    expect(w.find('[data-test="editor-panel"]').classes()).not.toContain('is-see-through')
  })

  it('the position toolbar names the point and offers cancel and confirm', async () => {
    const { w, draft } = await panel()
    await draft.startPointPositionEdit('Part001')
    await nextTick()
    expect(w.find('[data-test="position-name"]').text()).toBe('把手')
    await w.find('[data-test="position-cancel"]').trigger('click')
    expect(draft.state.positionEditor.active).toBe(false)
  })
})
