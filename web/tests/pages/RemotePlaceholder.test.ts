// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import RemotePlaceholder from '../../src/pages/moni/RemotePlaceholder.vue'

const original = navigator.userAgent

function withAgent(agent: string) {
  Object.defineProperty(navigator, 'userAgent', { value: agent, configurable: true })
}

afterEach(() => withAgent(original))

describe('moni', () => {
  it.each([
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile', '触摸控制功能升级中，请使用主界面操作'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', '触摸控制功能升级中，请使用主界面操作'],
    ['Opera/9.80 (J2ME/MIDP; OPERA MINI/4.2)', '触摸控制功能升级中，请使用主界面操作'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', '请使用手机访问此页面'],
  ])('%s -> %s', async (agent, message) => {
    withAgent(agent)
    const wrapper = mount(RemotePlaceholder)
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-test="moni-message"]').text()).toBe(message)
    expect(wrapper.text()).toContain('遥控器（功能升级中）')
    const buttons = wrapper.findAll('button')
    expect(buttons.map((b) => b.text())).toEqual(['上一个', '下一个'])
    expect(buttons.every((b) => b.attributes('disabled') !== undefined)).toBe(true)
    wrapper.unmount()
  })
})
