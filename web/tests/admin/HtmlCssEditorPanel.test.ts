// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import HtmlCssEditorPanel from '../../src/admin/codeEditor/HtmlCssEditorPanel.vue'

// Mounting the UI kit's pages is slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

let wrapper: VueWrapper
afterEach(() => {
  wrapper.unmount()
  document.body.innerHTML = ''
})

const button = (name: string) => document.querySelector(`[data-test="${name}"]`) as HTMLElement
const stage = () => document.querySelector('.html-css-editor-panel__stage .html-css-renderer')!.shadowRoot!
const previewCss = () => stage().querySelector('style')!.textContent!
const previewHtml = () => stage().querySelector('.html-css-renderer-root')!.innerHTML

describe('HtmlCssEditorPanel', () => {
  it('fills the example, clears, closes, and previews the fallback box', async () => {
    wrapper = mount(HtmlCssEditorPanel, {
      props: { visible: true, html: '', css: '', exampleHtml: '<p>例</p>', exampleCss: 'p { color: red; }' },
      attachTo: document.body,
    })
    await flushPromises()
    expect(document.body.textContent).toContain('HTML / CSS 编辑器')
    expect(previewHtml()).toContain('请输入 HTML 内容')
    expect(previewCss()).toContain('.html-css-editor-empty {')
    button('fill-example').click()
    button('clear').click()
    button('close').click()
    expect(wrapper.emitted('update:html')).toEqual([['<p>例</p>'], ['']])
    expect(wrapper.emitted('update:css')).toEqual([['p { color: red; }'], ['']])
    expect(wrapper.emitted('update:visible')).toEqual([[false]])
    await wrapper.setProps({ html: '<p onclick="x()">例</p>' })
    expect(previewHtml()).toContain('例')
    expect(previewHtml()).not.toContain('onclick')
  })
})
