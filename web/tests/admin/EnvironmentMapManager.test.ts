// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'
import { feedback } from '../support/fakeFeedback'
import type { EnvironmentMap } from '../../src/api/types'
import type { SourceFilter } from '../../src/admin/environmentMaps/environmentRules'

vi.mock('../../src/shared/feedback', () => import('../support/fakeFeedback'))
vi.mock('../../src/api/paths', () => ({ toAssetUrl: async (p: string) => `url:${p}` }))
// Mounting the kit's table and dialogs is slow on a loaded machine.
vi.setConfig({ testTimeout: 30000 })

const { toEnvironmentMapOption } = await import('../../src/scene/environmentPaths')
const rules = await import('../../src/admin/environmentMaps/environmentRules')
const EnvironmentMapManager = (await import('../../src/admin/environmentMaps/EnvironmentMapManager.vue')).default

const builtIns: EnvironmentMap[] = Array.from({ length: 45 }, (_, i) => {
  const n = String(i + 1).padStart(3, '0')
  return {
    id: null,
    name: `Metal ${n}`,
    file_path: `HDRIs/GSG_PRO_STUDIOS_METAL_${n}.jpg`,
    source: 'builtin',
    format: 'jpg',
    sort_order: i,
    built_in: true,
    created_at: null,
    file_size: null,
    original_name: null,
  }
})
let nextId = 1
const uploaded = (name: string, format = 'hdr'): EnvironmentMap => {
  const id = nextId++
  return {
    id,
    name,
    file_path: `/sitepack/.environment_maps/env_${id}.${format}`,
    source: 'custom',
    format,
    sort_order: 45 + id,
    built_in: false,
    created_at: '2026-01-02 03:04:05',
    file_size: 2048,
    original_name: `${name.toLowerCase()}.${format}`,
  }
}

describe('filters', () => {
  const hall = uploaded('Hall')
  const options = async () => Promise.all([...builtIns, hall].map((r) => toEnvironmentMapOption(r)))

  it.each<[SourceFilter, string, string[] | number]>([
    ['all', 'metal 04', ['Metal 040', 'Metal 041', 'Metal 042', 'Metal 043', 'Metal 044', 'Metal 045']],
    ['all', '  METAL 04  ', 6],
    ['all', '', 46],
    ['builtin', '', 45],
    ['custom', '', ['Hall']],
    ['builtin', 'hall', []],
    ['all', 'hall.hdr', ['Hall']],
    ['all', `env_${hall.id}`, ['Hall']],
    ['all', 'gsg_pro_studios_metal_007', ['Metal 007']],
    ['custom', 'metal', []],
  ])('%s / %j', async (source, search, expected) => {
    const got = rules.filterEnvironmentOptions(await options(), source, search)
    if (typeof expected === 'number') expect(got).toHaveLength(expected)
    else expect(got.map((o) => o.label)).toEqual(expected)
  })

  it('counts built-in and uploaded maps and keeps the selection inside the filtered list', async () => {
    const all = await options()
    expect(rules.environmentCounts(all)).toEqual({ builtIn: 45, custom: 1 })
    const custom = rules.filterEnvironmentOptions(all, 'custom', '')
    expect(rules.selectionWithin(custom, all[3].value)).toBe(hall.file_path)
    expect(rules.selectionWithin(custom, hall.file_path)).toBe(hall.file_path)
    expect(rules.selectionWithin([], hall.file_path)).toBe('')
  })

  it('imports one file after another and stops at the first refusal', async () => {
    const upload = vi.fn(async (path: string) => {
      if (path.includes('bad')) throw '仅支持 .hdr / .exr / .jpg / .jpeg / .png 环境光贴图'
      return uploaded(path)
    })
    const outcome = await rules.importEnvironmentMaps(['/a.hdr', '/bad.txt', '/c.hdr'], upload)
    expect(upload.mock.calls.map((c) => c[0])).toEqual(['/a.hdr', '/bad.txt'])
    expect(outcome.imported.map((m) => m.name)).toEqual(['/a.hdr'])
    expect(outcome.error).toBe('仅支持 .hdr / .exr / .jpg / .jpeg / .png 环境光贴图')
  })
})

describe('environment map manager page', () => {
  let bridge: FakeBridge
  let wrapper: VueWrapper
  let records: EnvironmentMap[]
  let resets: number
  const onReset = () => resets++

  const mountPage = async () => {
    wrapper = mount(EnvironmentMapManager, { global: { stubs: { EnvironmentMapPreview: true } } })
    await flushPromises()
  }
  const cards = () => wrapper.findAll('[data-test="env-card"]')
  const shownLabel = () => wrapper.find('[data-test="shown-label"]').text()

  beforeEach(() => {
    feedback.reset()
    resets = 0
    records = [...builtIns]
    bridge = createFakeBridge()
    bridge.install()
    bridge.on('get_environment_maps', () => structuredClone(records))
    window.addEventListener('environment-map-library-updated', onReset)
  })
  afterEach(() => {
    wrapper?.unmount()
    window.removeEventListener('environment-map-library-updated', onReset)
    bridge.uninstall()
  })

  it('shows the counts, the built-in maps and the first one', async () => {
    await mountPage()
    expect(wrapper.find('[data-test="count-builtin"]').text()).toBe('预设 45')
    expect(wrapper.find('[data-test="count-custom"]').text()).toBe('自定义 0')
    expect(cards()).toHaveLength(45)
    expect(shownLabel()).toBe('Metal 001')
    expect(wrapper.find('[data-test="card-delete"]').exists()).toBe(false)
  })

  it('an empty custom filter clears the selection and the preview', async () => {
    await mountPage()
    await wrapper.findAll('[data-test="source"] input')[2].setValue(true)
    await flushPromises()
    expect(cards()).toHaveLength(0)
    expect(wrapper.text()).toContain('当前筛选下没有环境光资源')
    expect(wrapper.find('[data-test="preview-empty"]').text()).toBe('请选择一个环境光查看预览')
  })

  it('a partial import resets and reloads the list, selects the last imported map and keeps the failure', async () => {
    await mountPage()
    bridge.openAnswer = ['/in/a.hdr', '/in/b.exr', '/in/c.txt', '/in/d.hdr']
    bridge.on('upload_environment_map_from_path', ({ sourcePath }: Record<string, unknown>) => {
      if (String(sourcePath).endsWith('.txt')) throw '仅支持 .hdr / .exr / .jpg / .jpeg / .png 环境光贴图'
      const map = uploaded(String(sourcePath).slice(4, 5).toUpperCase(), String(sourcePath).split('.').pop())
      records.push(map)
      return map
    })
    const before = bridge.callsOf('get_environment_maps').length
    await wrapper.find('[data-test="import"]').trigger('click')
    await flushPromises()
    expect(bridge.dialogs.open[0]).toMatchObject({
      multiple: true,
      filters: [{ name: '环境光贴图', extensions: ['hdr', 'exr', 'jpg', 'jpeg', 'png'] }],
    })
    expect(bridge.callsOf('upload_environment_map_from_path')).toEqual([
      { sourcePath: '/in/a.hdr', name: null },
      { sourcePath: '/in/b.exr', name: null },
      { sourcePath: '/in/c.txt', name: null },
    ])
    expect(resets).toBe(1)
    expect(bridge.callsOf('get_environment_maps').length).toBe(before + 1)
    expect(wrapper.find('[data-test="count-custom"]').text()).toBe('自定义 2')
    expect(shownLabel()).toBe('B')
    expect(feedback.messages).toEqual(['error:导入失败: 仅支持 .hdr / .exr / .jpg / .jpeg / .png 环境光贴图'])
    // An HDR map has no picture of its own: its card names the format.
    expect(cards().at(-1)!.text()).toContain('需右侧预览')
  })

  it('a full import says how many files came in; a cancelled dialog does nothing', async () => {
    await mountPage()
    bridge.openAnswer = null
    await wrapper.find('[data-test="import"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('upload_environment_map_from_path')).toHaveLength(0)
    expect(resets).toBe(0)

    bridge.openAnswer = ['/in/x.png', '/in/y.jpg']
    bridge.on('upload_environment_map_from_path', ({ sourcePath }: Record<string, unknown>) => {
      const map = uploaded(String(sourcePath).slice(4, 5), String(sourcePath).split('.').pop())
      records.push(map)
      return map
    })
    await wrapper.find('[data-test="import"]').trigger('click')
    await flushPromises()
    expect(feedback.messages).toEqual(['success:已导入 2 个环境光贴图'])
    expect(shownLabel()).toBe('y')
    expect(cards().at(-1)!.find('img').attributes('src')).toMatch(/^url:\/sitepack\/.environment_maps\/env_\d+\.jpg$/)
  })

  it('deletes an uploaded map after confirmation, and nothing when cancelled', async () => {
    const hall = uploaded('Hall')
    records.push(hall)
    bridge.on('delete_environment_map', ({ id }: Record<string, unknown>) => {
      records = records.filter((r) => r.id !== id)
      return null
    })
    await mountPage()
    feedback.confirmAnswer = false
    await wrapper.find('[data-test="card-delete"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('delete_environment_map')).toHaveLength(0)

    feedback.confirmAnswer = true
    await wrapper.find('[data-test="card-delete"]').trigger('click')
    await flushPromises()
    expect(feedback.confirms.at(-1)).toEqual(['确定删除环境光 "Hall"？删除后所有引用它的 HDR 选择会失效。', '删除确认'])
    expect(bridge.callsOf('delete_environment_map')).toEqual([{ id: hall.id }])
    expect(resets).toBe(1)
    expect(feedback.messages).toEqual(['success:环境光已删除'])
    expect(wrapper.find('[data-test="count-custom"]').text()).toBe('自定义 0')

    records.push(uploaded('Gone'))
    bridge.fail('delete_environment_map', '删除环境光文件失败: busy')
    await wrapper.find('[data-test="refresh"]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-test="card-delete"]').trigger('click')
    await flushPromises()
    expect(feedback.messages.at(-1)).toBe('error:删除失败: 删除环境光文件失败: busy')
  })

  it('falls back to Metal 039 when the list cannot be read', async () => {
    bridge.fail('get_environment_maps', 'db locked')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await mountPage()
    expect(cards()).toHaveLength(1)
    expect(shownLabel()).toBe('Metal 039')
  })
})
