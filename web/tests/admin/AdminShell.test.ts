// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { ElTooltip } from 'element-plus'
import AdminShell from '../../src/admin/AdminShell.vue'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'

let bridge: FakeBridge
let router: Router
let wrapper: VueWrapper

async function mountAdmin(windowFullscreen = true) {
  bridge = createFakeBridge()
  bridge.on('is_fullscreen', windowFullscreen)
  bridge.on('set_fullscreen', null)
  bridge.on('get_exhibits', [])
  bridge.install()
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/main', component: defineComponent({ render: () => h('div') }) },
      { path: '/admin', component: AdminShell },
    ],
  })
  await router.push('/admin')
  wrapper = mount(AdminShell, { global: { plugins: [router] } })
  await flushPromises()
}

const button = (name: string) => wrapper.find(`[data-test="${name}"]`)
const tooltips = () => wrapper.findAllComponents(ElTooltip).map((t) => t.props('content'))

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper.unmount()
  bridge.uninstall()
  vi.restoreAllMocks()
})

describe('menu', () => {
  it('lists the seven entries in order and starts with the exhibit manager', async () => {
    await mountAdmin()
    expect(wrapper.findAll('.el-menu-item').map((i) => i.text())).toEqual([
      '展品管理',
      '资产库',
      '背景管理',
      '环境光管理',
      '系统设置',
      '目录设置',
      '数据管理',
    ])
    expect(wrapper.findAll('.el-menu-item').every((i) => i.find('.el-icon').exists())).toBe(true)
    expect(wrapper.find('.exhibit-manager').exists()).toBe(true)
    expect(wrapper.find('.admin-logo').text()).toBe('Halvane管理系统')
  })

  it('creates a page afresh each time its entry is chosen', async () => {
    await mountAdmin()
    const first = wrapper.find('.exhibit-manager').element
    await button('menu-data').trigger('click')
    expect(wrapper.text()).toContain('当前仅保留整包备份与整包恢复。')
    expect(wrapper.find('.exhibit-manager').exists()).toBe(false)
    await button('menu-exhibits').trigger('click')
    const second = wrapper.find('.exhibit-manager').element
    expect(second).toBeTruthy()
    expect(second).not.toBe(first)
  })

  it('goes back to the display page', async () => {
    await mountAdmin()
    await button('back').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/main')
  })
})

describe('sidebar collapse', () => {
  it('hides the texts, shows the icon and is stored on each toggle', async () => {
    await mountAdmin()
    expect(tooltips()).toContain('收起侧边栏')
    await button('collapse').trigger('click')
    expect(localStorage.getItem('admin-sidebar-collapsed')).toBe('true')
    expect(button('aside').classes()).toContain('collapsed')
    expect(button('logo-icon').exists()).toBe(true)
    expect(wrapper.find('.admin-logo').text()).toBe('')
    expect(button('back').text()).toBe('')
    expect(button('fullscreen').text()).toBe('')
    expect(tooltips()).toContain('展开侧边栏')
    await button('collapse').trigger('click')
    expect(localStorage.getItem('admin-sidebar-collapsed')).toBe('false')
    expect(button('back').text()).toBe('返回展示')
  })

  it.each([
    ['true', true],
    ['false', false],
    ['TRUE', false],
    ['1', false],
  ])('starts collapsed only for the stored text "true" (%s)', async (stored, collapsed) => {
    localStorage.setItem('admin-sidebar-collapsed', stored)
    await mountAdmin()
    expect(button('aside').classes().includes('collapsed')).toBe(collapsed)
  })
})

describe('full-screen', () => {
  it.each<[string, string | null, boolean, { fullscreen: boolean }[], string]>([
    ['stored false while full-screen: made windowed', 'false', true, [{ fullscreen: false }], '全屏'],
    ['stored true while windowed: made full-screen', 'true', false, [{ fullscreen: true }], '退出全屏'],
    ['stored true while full-screen: nothing to do', 'true', true, [], '退出全屏'],
    ['no key: nothing asked, shown as windowed', null, true, [], '全屏'],
  ])('%s', async (_name, stored, windowFullscreen, sets, label) => {
    if (stored !== null) localStorage.setItem('admin-fullscreen', stored)
    await mountAdmin(windowFullscreen)
    expect(bridge.callsOf('is_fullscreen')).toHaveLength(stored === null ? 0 : 1)
    expect(bridge.callsOf('set_fullscreen')).toEqual(sets)
    expect(button('fullscreen').text()).toBe(label)
    expect(tooltips()).toContain(label === '全屏' ? '全屏显示' : '退出全屏')
  })

  it('toggles, storing the state after each successful switch', async () => {
    await mountAdmin()
    await button('fullscreen').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('set_fullscreen')).toEqual([{ fullscreen: true }])
    expect(localStorage.getItem('admin-fullscreen')).toBe('true')
    expect(button('fullscreen').text()).toBe('退出全屏')
    await button('fullscreen').trigger('click')
    await flushPromises()
    expect(localStorage.getItem('admin-fullscreen')).toBe('false')
    expect(button('fullscreen').text()).toBe('全屏')
  })

  it('keeps the last good state when a switch fails', async () => {
    await mountAdmin()
    bridge.fail('set_fullscreen', 'window gone')
    await button('fullscreen').trigger('click')
    await flushPromises()
    expect(console.error).toHaveBeenCalledWith('全屏切换失败:', 'window gone')
    expect(localStorage.getItem('admin-fullscreen')).toBeNull()
    expect(button('fullscreen').text()).toBe('全屏')
  })

  it('logs a failed restore and stays windowed', async () => {
    localStorage.setItem('admin-fullscreen', 'true')
    bridge = createFakeBridge()
    bridge.fail('is_fullscreen', 'no window')
    bridge.install()
    router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/admin', component: AdminShell }] })
    await router.push('/admin')
    wrapper = mount(AdminShell, { global: { plugins: [router] } })
    await flushPromises()
    expect(console.error).toHaveBeenCalledWith('恢复全屏状态失败:', 'no window')
    expect(button('fullscreen').text()).toBe('全屏')
  })
})
