// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import CatalogSettings from '../../src/admin/catalog/CatalogSettings.vue'
import { catalogPreview, PREVIEW_EMPTY_CSS, PREVIEW_EMPTY_HTML, readCatalogValues } from '../../src/admin/catalog/catalogSettings'
import { DEFAULT_TAGLINE_CSS, DEFAULT_TAGLINE_HTML, legacyTaglineHtml } from '../../src/features/tagline/tagline'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'

// Mounting the UI kit's pages is slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

const messages = vi.hoisted(() => [] as string[])
vi.mock('../../src/shared/feedback', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../src/shared/feedback')>()
  return { ...real, showFailure: (prefix: string, error: unknown) => messages.push(`${prefix}${real.errorText(error)}`) }
})

let bridge: FakeBridge
let wrapper: VueWrapper | null
let stored: Record<string, string>

function serveSettings(failing = new Set<string>()) {
  bridge.on('get_setting', ({ key }: Record<string, unknown>) => {
    if (failing.has(key as string)) throw 'disk I/O error'
    return stored[key as string] ?? null
  })
  bridge.on('set_setting', ({ key, value }: Record<string, unknown>) => {
    stored[key as string] = value as string
    return null
  })
}

async function open() {
  wrapper = mount(CatalogSettings, { attachTo: document.body })
  await flushPromises()
}
const badge = () => wrapper!.find('[data-test="save-state"]').text()
const writes = () => bridge.callsOf('set_setting').map((a) => `${a.key}=${a.value}`)
const toggle = async (name: string) => {
  await wrapper!.find(`[data-test="${name}"]`).trigger('click')
  await flushPromises()
}
async function elapse(ms: number) {
  await vi.advanceTimersByTimeAsync(ms)
  await flushPromises()
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  messages.length = 0
  stored = {}
  bridge = createFakeBridge()
  bridge.install()
  serveSettings()
  wrapper = null
})
afterEach(() => {
  wrapper?.unmount()
  bridge.uninstall()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('reading the stored settings', () => {
  const none = {
    catalog_enabled: null,
    catalog_buttons_coexist: null,
    catalog_tagline_enabled: null,
    catalog_tagline_html: null,
    catalog_tagline_css: null,
  }
  const noLegacy = {
    catalog_tagline_text: null,
    catalog_tagline_font_family: null,
    catalog_tagline_color: null,
    catalog_tagline_border_width: null,
    catalog_tagline_border_color: null,
  }

  it.each([
    [
      'fresh installation',
      none,
      noLegacy,
      { catalog_enabled: true, catalog_buttons_coexist: false, catalog_tagline_enabled: false, catalog_tagline_html: DEFAULT_TAGLINE_HTML },
    ],
    [
      'stored booleans',
      { ...none, catalog_enabled: 'false', catalog_buttons_coexist: 'true', catalog_tagline_enabled: 'yes' },
      noLegacy,
      { catalog_enabled: false, catalog_buttons_coexist: true, catalog_tagline_enabled: false },
    ],
    [
      'older tagline, switch never stored',
      { ...none, catalog_tagline_html: '  ' },
      { ...noLegacy, catalog_tagline_text: 'Hi\nthere', catalog_tagline_border_width: ' ' },
      { catalog_tagline_enabled: true, catalog_tagline_html: legacyTaglineHtml('Hi\nthere') },
    ],
    [
      'older tagline, switch stored off',
      { ...none, catalog_tagline_enabled: 'false', catalog_tagline_html: '' },
      { ...noLegacy, catalog_tagline_text: 'Hi' },
      { catalog_tagline_enabled: false, catalog_tagline_html: legacyTaglineHtml('Hi') },
    ],
    [
      'blank older text keeps the HTML',
      { ...none, catalog_tagline_html: '' },
      { ...noLegacy, catalog_tagline_text: '  ' },
      { catalog_tagline_html: '', catalog_tagline_enabled: false },
    ],
    [
      'HTML present wins over the older text',
      { ...none, catalog_tagline_html: '<b>x</b>' },
      { ...noLegacy, catalog_tagline_text: 'Hi' },
      { catalog_tagline_html: '<b>x</b>', catalog_tagline_css: DEFAULT_TAGLINE_CSS },
    ],
  ])('%s', (_name, storedTexts, legacy, expected) => {
    expect(readCatalogValues(storedTexts, legacy)).toMatchObject(expected)
  })

  it.each([
    [null, '4px'],
    ['', '4px'],
    ['2', '2px'],
    ['abc', '4px'],
  ])('border width %j gives %s', (width, expected) => {
    const values = readCatalogValues(
      { catalog_enabled: null, catalog_buttons_coexist: null, catalog_tagline_enabled: null, catalog_tagline_html: null, catalog_tagline_css: null },
      {
        catalog_tagline_text: 'x',
        catalog_tagline_font_family: null,
        catalog_tagline_color: 'red',
        catalog_tagline_border_width: width,
        catalog_tagline_border_color: null,
      },
    )
    expect(values.catalog_tagline_css).toContain(`border: ${expected} solid`)
    expect(values.catalog_tagline_css).toContain('color: red;')
  })

  it.each([
    ['  ', '', PREVIEW_EMPTY_HTML, PREVIEW_EMPTY_CSS],
    ['<b>x</b> ', ' b{} ', '<b>x</b>', 'b{}'],
    ['', 'b{}', PREVIEW_EMPTY_HTML, 'b{}'],
  ])('preview of %j / %j', (html, css, shownHtml, shownCss) => {
    expect(catalogPreview(html, css)).toEqual({ html: shownHtml, css: shownCss })
  })
})

describe('autosave', () => {
  it('writes nothing until an edit, then the five keys in order', async () => {
    await open()
    await elapse(3000)
    expect(writes()).toEqual([])
    expect(badge()).toBe('已自动保存')
    await toggle('tagline-enabled')
    expect(badge()).toBe('检测到修改，稍后自动保存')
    await elapse(699)
    expect(writes()).toEqual([])
    await elapse(1)
    expect(writes()).toEqual([
      'catalog_enabled=true',
      'catalog_buttons_coexist=false',
      'catalog_tagline_enabled=true',
      `catalog_tagline_html=${DEFAULT_TAGLINE_HTML}`,
      `catalog_tagline_css=${DEFAULT_TAGLINE_CSS}`,
    ])
    expect(badge()).toBe('已自动保存')
  })

  it('stores a converted older tagline at the first edit', async () => {
    stored.catalog_tagline_text = 'Hello'
    await open()
    await elapse(2000)
    expect(writes()).toEqual([])
    expect((wrapper!.find('[data-test="tagline-enabled"] input').element as HTMLInputElement).checked).toBe(true)
    await toggle('catalog-enabled')
    await elapse(700)
    expect(stored.catalog_tagline_html).toBe(legacyTaglineHtml('Hello'))
    expect(stored.catalog_tagline_enabled).toBe('true')
    expect(stored.catalog_enabled).toBe('false')
  })

  it('writes nothing when a switch goes on and off within 700 ms', async () => {
    await open()
    await toggle('catalog-enabled')
    await elapse(300)
    await toggle('catalog-enabled')
    expect(badge()).toBe('已自动保存')
    await elapse(2000)
    expect(writes()).toEqual([])
  })

  it('keeps the coexistence switch fixed while the catalogue is off', async () => {
    stored.catalog_enabled = 'false'
    await open()
    await toggle('buttons-coexist')
    await elapse(1000)
    expect(writes()).toEqual([])
  })

  it('retries a failing save with one toast per failure streak', async () => {
    await open()
    bridge.fail('set_setting', 'database is locked')
    await toggle('tagline-enabled')
    await elapse(700)
    expect(badge()).toBe('自动保存失败')
    expect(messages).toEqual(['保存失败: database is locked'])
    await elapse(700 * 3)
    expect(bridge.callsOf('set_setting').length).toBe(4)
    expect(messages.length).toBe(1)
    expect(badge()).toBe('自动保存失败')
    serveSettings()
    await elapse(700)
    expect(badge()).toBe('已自动保存')
    expect(stored.catalog_tagline_enabled).toBe('true')
    bridge.fail('set_setting', 'disk full')
    await toggle('tagline-enabled')
    await elapse(700)
    expect(messages).toEqual(['保存失败: database is locked', '保存失败: disk full'])
  })

  it('never saves after a failed load, and loads again on retry', async () => {
    serveSettings(new Set(['catalog_tagline_css']))
    await open()
    expect(wrapper!.find('[data-test="load-error"]').text()).toContain('加载目录设置失败: disk I/O error')
    await toggle('tagline-enabled')
    await elapse(2000)
    expect(writes()).toEqual([])
    stored.catalog_enabled = 'false'
    serveSettings()
    await wrapper!.find('[data-test="retry"]').trigger('click')
    await flushPromises()
    expect(wrapper!.find('[data-test="load-error"]').exists()).toBe(false)
    expect((wrapper!.find('[data-test="catalog-enabled"] input').element as HTMLInputElement).checked).toBe(false)
    await toggle('tagline-enabled')
    await elapse(700)
    expect(stored.catalog_tagline_enabled).toBe('true')
  })

  it('saves an edit made just before leaving', async () => {
    await open()
    await toggle('tagline-enabled')
    wrapper!.unmount()
    wrapper = null
    await flushPromises()
    expect(stored.catalog_tagline_enabled).toBe('true')
  })
})
