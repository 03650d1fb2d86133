// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import SystemSettings from '../../src/admin/settings/SystemSettings.vue'
import { blenderTag, isBlenderExecutable, openSectionsFrom, pickedPath, toolSizeText } from '../../src/admin/settings/settingsRules'
import { readSettings, SETTING_KEYS, settingText, settingWrites, type SettingKey, type SettingsValues } from '../../src/admin/settings/settingsTable'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'

// Mounting the UI kit's pages is slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

const messages = vi.hoisted(() => [] as string[])
const gpu = vi.hoisted(() => ({ supported: true, reason: '' }))
vi.mock('../../src/shared/feedback', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../src/shared/feedback')>()
  return {
    ...real,
    showFailure: (prefix: string, error: unknown) => messages.push(`${prefix}${real.errorText(error)}`),
    showWarning: (text: string) => messages.push(`warning:${text}`),
    showError: (text: string) => messages.push(`error:${text}`),
    showSuccess: (text: string) => messages.push(`success:${text}`),
  }
})
vi.mock('../../src/scene/renderMode', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../src/scene/renderMode')>()
  return { ...real, detectWebGpuSupport: async () => ({ ...gpu }) }
})

const AssetPickerStub = defineComponent({
  name: 'AssetPicker',
  props: ['visible', 'fileType', 'title'],
  emits: ['select', 'update:visible'],
  render: () => h('div'),
})

const textsFor = (entries: Partial<Record<SettingKey, string>>) => SETTING_KEYS.map((key) => entries[key] ?? null)

describe('the 26 keys', () => {
  it.each<[Partial<Record<SettingKey, string>>, Partial<Record<SettingKey, unknown>>]>([
    [
      {},
      {
        loop_time: 8.5,
        render_mode: 'gpu',
        render_pixel_ratio: 1,
        remote_control_http_port: 3902,
        default_hdr: 'GSG_PRO_STUDIOS_METAL_039.jpg',
        camera_enable_auto_rotate: true,
        header_image: '',
      },
    ],
    [{ render_pixel_ratio: '1.27' }, { render_pixel_ratio: 1.3 }],
    [{ render_pixel_ratio: '0.5' }, { render_pixel_ratio: 0.8 }],
    [{ render_pixel_ratio: 'abc' }, { render_pixel_ratio: 1 }],
    [{ render_pixel_ratio: '1.2' }, { render_pixel_ratio: 1.2 }],
    [{ remote_control_http_port: '0' }, { remote_control_http_port: 3902 }],
    [{ remote_control_http_port: 'abc' }, { remote_control_http_port: 3902 }],
    [{ remote_control_http_port: '4000' }, { remote_control_http_port: 4000 }],
    [{ render_mode: ' WebGPU ' }, { render_mode: 'gpu' }],
    [{ render_mode: 'legacy' }, { render_mode: 'webgl' }],
    [{ render_mode: 'vulkan' }, { render_mode: 'gpu' }],
    [
      { auto_loop: 'TRUE', sao_enabled: 'false', bloom_enabled: '' },
      { auto_loop: false, sao_enabled: false, bloom_enabled: false },
    ],
    [
      { loop_time: 'abc', camera_auto_rotate_delay: '250.7', page_scale: '1.0' },
      { loop_time: 8.5, camera_auto_rotate_delay: 250, page_scale: 1 },
    ],
    [
      { remote_control_device_name: ' 大厅 ', blender_manual_path: '' },
      { remote_control_device_name: ' 大厅 ', blender_manual_path: '' },
    ],
  ])('reads %j', (stored, expected) => {
    expect(readSettings(textsFor(stored))).toMatchObject(expected)
  })

  it.each<[SettingKey, unknown, string]>([
    ['loop_time', 8.5, '8.5'],
    ['page_scale', 1.0, '1'],
    ['background_music_volume', 20, '20'],
    ['bloom_threshold', 0.1 + 0.2, '0.3'],
    ['render_pixel_ratio', 0.1 * 12, '1.2'],
    ['render_pixel_ratio', 3, '2'],
    ['remote_control_http_port', 3902, '3902'],
    ['auto_loop', true, 'true'],
    ['sao_enabled', false, 'false'],
    ['render_mode', 'webgl', 'webgl'],
    ['default_hdr', 'a b.jpg', 'a b.jpg'],
    ['loop_time', Number.NaN, '8.5'],
  ])('writes %s %j as %j', (key, value, text) => {
    expect(settingText(key, value as never)).toBe(text)
  })

  it('writes each key whose text differs from the stored one, over a run of edits back and forth', () => {
    const values = readSettings(textsFor({}))
    let stored: (string | null)[] = SETTING_KEYS.map((key) => settingText(key, values[key]))
    const edits: [Partial<SettingsValues>, [SettingKey, string][]][] = [
      [{ loop_time: 2 }, [['loop_time', '2']]],
      [
        { loop_time: 8.5, auto_loop: true },
        [
          ['loop_time', '8.5'],
          ['auto_loop', 'true'],
        ],
      ],
      [{ loop_time: 2 }, [['loop_time', '2']]],
      [{}, []],
      [
        { loop_time: Number.NaN, render_mode: 'webgl' },
        [
          ['loop_time', '8.5'],
          ['render_mode', 'webgl'],
        ],
      ],
      [{ loop_time: 8.5 }, []],
    ]
    for (const [edit, writes] of edits) {
      Object.assign(values, edit)
      expect(settingWrites(stored, values)).toEqual(writes)
      stored = SETTING_KEYS.map((key, i) => writes.find(([k]) => k === key)?.[1] ?? stored[i])
    }
    // Texts stored by someone else are rewritten, whatever was written before.
    expect(settingWrites(textsFor({}), values)).toHaveLength(SETTING_KEYS.length)
  })

  it('reads "1.0" back as written "1"', () => {
    const values = readSettings(textsFor({ page_scale: '1.0', loop_time: '1.0' }))
    expect(settingText('page_scale', values.page_scale)).toBe('1')
    expect(settingText('loop_time', values.loop_time)).toBe('1')
  })
})

describe('page rules', () => {
  it.each<[string | null, string[]]>([
    [null, ['display', 'screen', 'remote', 'postprocess', 'other', 'camera']],
    ['{"a":1}', ['display', 'screen', 'remote', 'postprocess', 'other', 'camera']],
    ['"remote"', ['display', 'screen', 'remote', 'postprocess', 'other', 'camera']],
    ['["camera","bogus","camera","display"]', ['camera', 'display']],
    ['[]', []],
  ])('open sections from %j', (stored, expected) => {
    expect(openSectionsFrom(stored)).toEqual(expected)
  })

  it.each([
    ['/usr/bin/blender', true],
    ['/opt/Blender/BLENDER.EXE', true],
    ['C:\\Tools\\blender.exe', true],
    ['/opt/blender-4.5.exe', false],
    ['/opt/blender-launcher', false],
  ])('Blender program %s: %s', (path, ok) => {
    expect(isBlenderExecutable(path)).toBe(ok)
  })

  it.each<[unknown, string]>([
    [' a/b.png ', 'a/b.png'],
    [{ file_path: ' x.png ' }, 'x.png'],
    [{ file_path: '', path: 'y.png' }, 'y.png'],
    [{ value: 'z.mp3' }, 'z.mp3'],
    [42, ''],
  ])('picked %j', (choice, path) => {
    expect(pickedPath(choice)).toBe(path)
  })

  it.each<[unknown, string]>([
    [null, ''],
    [-1, ''],
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3 * 1024 ** 3, '3.00 GB'],
  ])('tool size %j', (size, text) => {
    expect(toolSizeText(size)).toBe(text)
  })

  it('tags Blender by presence and version', () => {
    const base = { path: '', source: '', sourceLabel: '', minimumVersion: '4.5.0', message: '' }
    expect(blenderTag({ ...base, exists: true, meetsRequirement: true, version: '4.5.1' })).toEqual({ type: 'success', text: 'Blender 4.5.1 可用' })
    expect(blenderTag({ ...base, exists: true, meetsRequirement: false, version: '3.6.0' })).toEqual({
      type: 'warning',
      text: 'Blender 3.6.0 版本过低',
    })
    expect(blenderTag({ ...base, exists: false, meetsRequirement: false, version: '' })).toEqual({ type: 'danger', text: '未检测到 Blender' })
  })
})

describe('the page', () => {
  let bridge: FakeBridge
  let wrapper: VueWrapper | null
  let stored: Record<string, string>

  const idle = { enabled: false, running: false, join_url: '', current_controller: null }
  function serve(failingKey = '') {
    bridge.on('get_setting', ({ key }: Record<string, unknown>) => {
      if (key === failingKey) throw 'disk I/O error'
      return stored[key as string] ?? null
    })
    bridge.on('set_setting', ({ key, value }: Record<string, unknown>) => {
      stored[key as string] = value as string
      return null
    })
  }
  async function open() {
    wrapper = mount(SystemSettings, { attachTo: document.body, global: { stubs: { AssetPicker: AssetPickerStub } } })
    await flushPromises()
  }
  async function elapse(ms: number) {
    await vi.advanceTimersByTimeAsync(ms)
    await flushPromises()
  }
  const form = () => (wrapper!.vm as unknown as { $: { setupState: { values: Record<string, unknown> } } }).$.setupState.values
  const set = async (key: string, value: unknown) => {
    form()[key] = value
    await flushPromises()
  }
  const commands = () => bridge.calls.map((c) => c.cmd).filter((c) => c !== 'get_setting')

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    messages.length = 0
    gpu.supported = true
    gpu.reason = ''
    stored = {}
    localStorage.clear()
    bridge = createFakeBridge()
    bridge.install()
    serve()
    bridge.on('get_remote_control_status', idle)
    bridge.on('start_remote_control_service', { ...idle, enabled: true, running: true, join_url: 'http://192.168.1.5:3902/join' })
    bridge.on('stop_remote_control_service', idle)
    bridge.on('get_ffmpeg_status', { exists: true, path: '/usr/bin/ffmpeg', size: 2048, source: 'env_path' })
    bridge.on('get_blender_status', {
      exists: false,
      path: '',
      source: 'missing',
      version: '',
      minimum_version: '4.5.0',
      meets_requirement: false,
      message: '未找到 Blender',
    })
    wrapper = null
  })
  afterEach(() => {
    wrapper?.unmount()
    bridge.uninstall()
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('stores every key at the first save, then only the keys whose text changes, without touching the remote service', async () => {
    await open()
    expect(bridge.callsOf('set_setting')).toEqual([])
    await set('loop_time', 5)
    await elapse(400)
    await set('auto_loop', true)
    await elapse(699)
    expect(bridge.callsOf('set_setting')).toEqual([])
    await elapse(1)
    // Nothing was stored yet: the first save stores the whole form once.
    expect(bridge.callsOf('set_setting').map((a) => a.key)).toEqual(SETTING_KEYS)
    expect(stored.loop_time).toBe('5')
    expect(stored.render_pixel_ratio).toBe('1')
    await elapse(2000)
    expect(bridge.callsOf('set_setting').length).toBe(26)
    await set('loop_time', 7)
    await elapse(700)
    expect(bridge.callsOf('set_setting').slice(26)).toEqual([{ key: 'loop_time', value: '7' }])
    // Set back to what is stored: nothing to write.
    await set('auto_loop', false)
    await elapse(700)
    await set('loop_time', 7)
    expect(bridge.callsOf('set_setting').slice(27)).toEqual([{ key: 'auto_loop', value: 'false' }])
    expect(commands()).not.toContain('start_remote_control_service')
    expect(commands()).not.toContain('stop_remote_control_service')
    expect(wrapper!.find('[data-test="save-state"]').text()).toBe('已自动保存')
  })

  it('starts the service after the writes when a remote key changed, and again for a new port', async () => {
    await open()
    await set('remote_control_enabled', true)
    await elapse(700)
    const order = commands()
    expect(order.lastIndexOf('set_setting')).toBeLessThan(order.indexOf('start_remote_control_service'))
    expect(stored.remote_control_enabled).toBe('true')
    expect(wrapper!.find('[data-test="qr"] svg').exists()).toBe(true)
    await set('remote_control_http_port', 4100)
    await elapse(700)
    expect(bridge.callsOf('start_remote_control_service').length).toBe(2)
    await set('remote_control_enabled', false)
    await elapse(700)
    expect(bridge.callsOf('stop_remote_control_service').length).toBe(1)
  })

  it('writes "webgl" back shortly after opening on a device without WebGPU', async () => {
    gpu.supported = false
    gpu.reason = '当前运行环境未提供 WebGPU 接口'
    stored.render_mode = 'gpu'
    stored.render_pixel_ratio = '1.27'
    await open()
    expect(wrapper!.find('[data-test="gpu-tip"]').text()).toBe('当前设备不支持 GPU 模式，已禁用该选项：当前运行环境未提供 WebGPU 接口。')
    await elapse(700)
    expect(stored.render_mode).toBe('webgl')
    expect(stored.render_pixel_ratio).toBe('1.3')
  })

  it('never saves after a failed load, and saves once a retry loaded', async () => {
    serve('bloom_radius')
    stored.loop_time = '12'
    await open()
    expect(wrapper!.find('[data-test="load-error"]').text()).toContain('加载设置失败: disk I/O error')
    await set('auto_loop', true)
    await elapse(3000)
    expect(bridge.callsOf('set_setting')).toEqual([])
    serve()
    await wrapper!.find('[data-test="retry"]').trigger('click')
    await flushPromises()
    expect(form().loop_time).toBe(12)
    await set('auto_loop', true)
    await elapse(700)
    expect(stored.loop_time).toBe('12')
    expect(stored.auto_loop).toBe('true')
  })

  it('refuses a Blender program of another name', async () => {
    await open()
    bridge.openAnswer = '/opt/blender-4.5.exe'
    await wrapper!.find('[data-test="choose-blender"]').trigger('click')
    await flushPromises()
    expect(messages).toContain('warning:请选择 blender 文件')
    expect(form().blender_manual_path).toBe('')
    expect(bridge.dialogs.open[0]).toMatchObject({ filters: [{ name: 'Blender 可执行文件', extensions: ['*'] }] })
    bridge.openAnswer = '/opt/blender/blender'
    await wrapper!.find('[data-test="choose-blender"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('get_blender_status').at(-1)).toEqual({ blenderPath: '/opt/blender/blender' })
    await elapse(700)
    expect(stored.blender_manual_path).toBe('/opt/blender/blender')
  })

  it('shows the tool panels and their fallbacks', async () => {
    bridge.fail('get_blender_status', 'spawn failed')
    await open()
    expect(wrapper!.find('[data-test="ffmpeg-panel"]').text()).toContain('已检测到 ffmpeg')
    expect(wrapper!.find('[data-test="ffmpeg-panel"]').text()).toContain('来源：PATH 环境变量 · 大小：2.0 KB')
    const blender = wrapper!.find('[data-test="blender-panel"]').text()
    expect(blender).toContain('未检测到 Blender')
    expect(blender).toContain('读取 Blender 状态失败')
    expect(blender).toContain('来源：读取失败 · 要求：>= 4.5.0')
  })

  it('names the programs as Linux calls them in every text', async () => {
    bridge.on('get_ffmpeg_status', { exists: false, path: 'ffmpeg', size: null, source: 'missing' })
    await open()
    bridge.openAnswer = '/opt/blender-4.5'
    await wrapper!.find('[data-test="choose-blender"]').trigger('click')
    await flushPromises()
    const blender = wrapper!.find('[data-test="blender-panel"]')
    const texts: [string, unknown, string][] = [
      ['FFmpeg tag', wrapper!.find('[data-test="ffmpeg-panel"] .el-tag').text(), '未检测到 ffmpeg'],
      ['choose button', wrapper!.find('[data-test="choose-blender"]').text(), '选择 blender'],
      [
        'path placeholder',
        wrapper!.find('input[data-test="blender_manual_path"], [data-test="blender_manual_path"] input').attributes('placeholder'),
        '未手动选择 blender，将按 PATH 环境变量自动检测',
      ],
      ['path tip', blender.findAll('.tip').at(-1)!.text(), '手动选择的 blender 优先使用；清除后恢复按 PATH 环境变量自动检测'],
      ['dialog title', (bridge.dialogs.open[0] as { title: string }).title, '选择 blender'],
      ['refusal', messages.at(-1), 'warning:请选择 blender 文件'],
    ]
    for (const [what, actual, expected] of texts) expect(actual, what).toBe(expected)
    expect(wrapper!.html()).not.toMatch(/\.exe/i)
  })

  it('keeps a failing save retrying with one toast', async () => {
    await open()
    bridge.fail('set_setting', 'database is locked')
    await set('auto_start', true)
    await elapse(700 * 4)
    expect(messages).toEqual(['保存失败: database is locked'])
    expect(bridge.callsOf('set_setting').length).toBe(4)
    expect(wrapper!.find('[data-test="save-state"]').text()).toBe('自动保存失败')
  })

  it('writes the open sections back to local storage', async () => {
    localStorage.setItem('admin-system-settings-expanded', '"nope"')
    await open()
    expect(wrapper!.findAll('.el-collapse-item.is-active').length).toBe(6)
    await wrapper!.find('[data-section="remote"] .el-collapse-item__header').trigger('click')
    await flushPromises()
    expect(JSON.parse(localStorage.getItem('admin-system-settings-expanded')!)).toEqual(['display', 'screen', 'postprocess', 'other', 'camera'])
  })
})
