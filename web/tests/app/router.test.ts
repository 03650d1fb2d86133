// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { RouterView, createMemoryHistory } from 'vue-router'
import { flushPromises, mount } from '@vue/test-utils'
import { createAppRouter, routes } from '../../src/app/router'

// The display page would build a 3D scene, which this DOM cannot; only its name matters here.
vi.mock('../../src/display/GpuMode.vue', async () => {
  const { defineComponent: define, h: render } = await import('vue')
  return { default: define({ name: 'gpu_mode', render: () => render('div') }) }
})

const Host = defineComponent({ render: () => h('div', { class: 'outlet' }, [h(RouterView)]) })

async function open(path: string) {
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  const wrapper = mount(Host, { global: { plugins: [router] } })
  await flushPromises()
  return { router, wrapper }
}

describe('routes', () => {
  it('lists exactly the page routes, with no catch-all', () => {
    expect(routes.map((r) => r.path)).toEqual(['/', '/main', '/rtt', '/mn', '/admin', '/exhibit-config/:id/:name?', '/test-model', '/test-image'])
  })

  it.each([
    ['/', '/main', 'gpu_mode'],
    ['/main?scale=1.2&editor=1', '/main', 'gpu_mode'],
    ['/rtt', '/rtt', 'rtt'],
    ['/mn', '/mn', 'moni'],
    ['/admin', '/admin', 'Admin'],
    ['/exhibit-config/12', '/exhibit-config/12', 'ExhibitConfig'],
    ['/exhibit-config/12/花瓶?returnTo=/admin', '/exhibit-config/12/花瓶', 'ExhibitConfig'],
    ['/test-model?assetPath=/sitepack/.assets/a.glb', '/test-model', 'TestModel'],
    ['/test-image?assetId=3', '/test-image', 'TestImage'],
  ])('%s shows %s', async (path, resolved, component) => {
    const { router } = await open(path)
    expect(router.currentRoute.value.path).toBe(resolved)
    expect(router.currentRoute.value.matched.at(-1)?.components?.default).toMatchObject({ name: component })
  })

  it('passes the exhibit id and optional name as parameters', async () => {
    const { router } = await open('/exhibit-config/12/vase?returnTo=%2Fadmin')
    expect(router.currentRoute.value.params).toEqual({ id: '12', name: 'vase' })
    expect(router.currentRoute.value.query).toEqual({ returnTo: '/admin' })
  })

  it('renders nothing for a path that names no route', async () => {
    const { router, wrapper } = await open('/nowhere')
    expect(router.currentRoute.value.matched).toEqual([])
    expect(wrapper.find('.outlet').element.children).toHaveLength(0)
  })
})
