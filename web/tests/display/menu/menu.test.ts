// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import SideFab from '../../../src/display/components/SideFab.vue'
import { SIDE_FAB_STORAGE_KEY, clampTop, defaultPosition, readStoredTop } from '../../../src/display/menu/sideFab'
import { sideMenuTopItems, type TopItemConditions } from '../../../src/display/menu/topItems'

describe('side menu top items', () => {
  const base: TopItemConditions = { catalogAllowed: true, buttonsCoexist: false, editorMode: false, musicPath: '', contactUrl: '' }
  it.each([
    ['catalogue allowed', {}, ['catalog', 'open-alt', 'im', 'jieshao', 'mloop']],
    ['catalogue off', { catalogAllowed: false }, ['open-main', 'open-alt', 'im', 'jieshao', 'mloop']],
    ['both buttons', { buttonsCoexist: true }, ['catalog', 'open-main', 'open-alt', 'im', 'jieshao', 'mloop']],
    ['music and contact', { musicPath: 'm.mp3', contactUrl: 'blob:x' }, ['catalog', 'open-alt', 'im', 'jieshao', 'mloop', 'bmusic', 'addwc']],
    ['editor mode', { catalogAllowed: false, editorMode: true }, ['open-alt', 'im', 'jieshao', 'mloop']],
  ])('%s', (_name, over, actions) => {
    expect(sideMenuTopItems({ ...base, ...over }).map((i) => i.action)).toEqual(actions)
  })
})

describe('side menu button geometry', () => {
  it('a stored top of 5000 in a 1080 px window sits at 1008', () => {
    expect(clampTop(5000, 1080, 56)).toBe(1008)
    expect(clampTop(-40, 1080, 56)).toBe(16)
    expect(defaultPosition(0, { width: 400, height: 1000 }, 56)).toEqual({ top: 300, right: 12 })
  })

  it.each([
    ['{"top": 120}', 120],
    ['{"top": "120"}', null],
    ['{"top": 1e999}', null],
    ['[1]', null],
    ['not json', null],
  ])('stored %s reads as %s', (text, top) => {
    expect(readStoredTop({ getItem: () => text })).toBe(top)
  })
})

describe('SideFab', () => {
  let wrapper: VueWrapper | null = null
  const button = () => wrapper!.find('[data-test="side-fab-button"]')
  const top = () => Number.parseFloat((wrapper!.find('[data-test="side-fab"]').element as HTMLElement).style.top)
  const pointer = (type: string, clientY: number, target: EventTarget = window) =>
    target.dispatchEvent(Object.assign(new Event(type, { bubbles: true }), { pointerId: 1, clientY, button: 0 }))

  beforeEach(() => {
    localStorage.clear()
    Object.assign(window, { innerHeight: 1080, innerWidth: 1920 })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    vi.restoreAllMocks()
  })

  const mountFab = (props: Record<string, unknown> = {}) => {
    wrapper = mount(SideFab, { props: { items: [{ label: '甲' }], altItems: [{ label: '白' }], ...props }, attachTo: document.body })
    return wrapper
  }

  it('places a stored top of 5000 at 1008 px', async () => {
    localStorage.setItem(SIDE_FAB_STORAGE_KEY, JSON.stringify({ top: 5000 }))
    await mountFab().vm.$nextTick()
    expect(top()).toBe(1008)
  })

  it('a 4 px move is no drag: the click opens the panel', async () => {
    mountFab()
    pointer('pointerdown', 300, button().element)
    pointer('pointermove', 304)
    pointer('pointerup', 304)
    await button().trigger('click')
    expect(wrapper!.find('[data-test="side-fab-panel"]').exists()).toBe(true)
    expect(button().attributes('aria-label')).toBe('关闭面板')
    expect(localStorage.getItem(SIDE_FAB_STORAGE_KEY)).toBeNull()
  })

  it('a 40 px drag moves and stores the button without opening the panel', async () => {
    mountFab()
    const before = top()
    pointer('pointerdown', 300, button().element)
    pointer('pointermove', 340)
    pointer('pointerup', 340)
    await button().trigger('click')
    expect(top()).toBe(before + 40)
    expect(JSON.parse(localStorage.getItem(SIDE_FAB_STORAGE_KEY)!)).toEqual({ top: before + 40 })
    expect(wrapper!.find('[data-test="side-fab-panel"]').exists()).toBe(false)
    expect(button().attributes('aria-label')).toBe('打开面板')
  })

  it('top items without actions: the first opens the main list, the second the alt list, others are emitted', async () => {
    mountFab({ topItems: [{ label: 'A' }, { label: 'B' }, { label: 'C' }] })
    await button().trigger('click')
    expect(wrapper!.find('[data-test="side-top-0"]').attributes('title')).toBe('A')
    await wrapper!.find('[data-test="side-top-2"]').trigger('click')
    expect(wrapper!.emitted('top-select')).toEqual([[{ item: { label: 'C' }, index: 2 }]])
    await wrapper!.find('[data-test="side-top-0"]').trigger('click')
    expect(wrapper!.emitted('open-main')).toHaveLength(1)
    expect(wrapper!.find('[data-test="side-back"]').attributes('aria-label')).toBe('返回')
    await wrapper!.find('[data-test="side-main-0"]').trigger('click')
    expect(wrapper!.emitted('select')).toEqual([[{ item: { label: '甲' }, index: 0 }]])
    expect(wrapper!.find('[data-test="side-fab-panel"]').exists()).toBe(false)
    await button().trigger('click')
    await wrapper!.find('[data-test="side-top-1"]').trigger('click')
    await wrapper!.find('[data-test="side-alt-0"]').trigger('click')
    expect(wrapper!.emitted('select-alt')).toEqual([[{ item: { label: '白' }, index: 0 }]])
  })

  it('Escape and a click outside close the panel', async () => {
    mountFab()
    await button().trigger('click')
    await wrapper!.find('[data-test="side-fab"]').trigger('keydown', { key: 'Escape' })
    expect(wrapper!.emitted('close')).toHaveLength(1)
    await button().trigger('click')
    document.body.click()
    await wrapper!.vm.$nextTick()
    expect(wrapper!.emitted('close')).toHaveLength(2)
    expect(wrapper!.find('[data-test="side-fab-panel"]').exists()).toBe(false)
  })
})
