// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { EditorView } from '@codemirror/view'
import CodeHighlightEditor from '../../src/admin/codeEditor/CodeHighlightEditor.vue'

// Mounting the UI kit's pages is slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

let wrapper: VueWrapper
afterEach(() => wrapper.unmount())

const viewOf = () => EditorView.findFromDOM(wrapper.find('.cm-editor').element as HTMLElement)!
const tokens = () =>
  wrapper.findAll('.cm-content .token').map(
    (s) =>
      `${s
        .classes()
        .filter((c) => c !== 'token')
        .join(' ')}:${s.text()}`,
  )

describe('CodeHighlightEditor', () => {
  it('shows our tokens as spans and emits the whole text on each change', async () => {
    wrapper = mount(CodeHighlightEditor, { props: { modelValue: '<b class="x">', language: 'html' }, attachTo: document.body })
    expect(tokens()).toEqual(['punctuation:<', 'tag:b', 'attr-name:class', 'punctuation:=', 'attr-value:"x"', 'punctuation:>'])
    expect(wrapper.find('.code-highlight-editor__badge').text()).toBe('HTML')
    viewOf().dispatch({ changes: { from: 0, insert: 'hi ' } })
    expect(wrapper.emitted('update:modelValue')).toEqual([['hi <b class="x">']])
  })

  it('takes a text set from outside and recolours for CSS', async () => {
    wrapper = mount(CodeHighlightEditor, { props: { modelValue: '', language: 'css', placeholder: 'p {}' }, attachTo: document.body })
    expect(wrapper.find('.cm-placeholder').text()).toBe('p {}')
    await wrapper.setProps({ modelValue: '.a {\n  color: #fff;\n}' })
    expect(viewOf().state.doc.toString()).toBe('.a {\n  color: #fff;\n}')
    expect(tokens()).toContain('property:color')
    expect(tokens()).toContain('color:#fff')
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    const content = wrapper.find('.cm-content')
    expect(content.attributes()).toMatchObject({ spellcheck: 'false', autocorrect: 'off', autocapitalize: 'off' })
  })
})
