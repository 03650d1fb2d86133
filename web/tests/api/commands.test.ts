import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as api from '../../src/api/commands'
import { createFakeBridge, type FakeBridge } from '../support/fakeBridge'

let bridge: FakeBridge

beforeEach(() => {
  bridge = createFakeBridge()
  bridge.install()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  bridge.uninstall()
  vi.restoreAllMocks()
})

describe('wrapper argument shapes', () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ['getExhibits', () => api.getExhibits(), 'get_exhibits', {}],
    ['getExhibitConfig', () => api.getExhibitConfig(7), 'get_exhibit_config', { exhibitId: 7 }],
    ['getBackgrounds', () => api.getBackgrounds(), 'get_backgrounds', {}],
    [
      'uploadEnvironmentMapFromPath default name',
      () => api.uploadEnvironmentMapFromPath('/tmp/a.hdr'),
      'upload_environment_map_from_path',
      { sourcePath: '/tmp/a.hdr', name: null },
    ],
    [
      'uploadEnvironmentMapFromPath named',
      () => api.uploadEnvironmentMapFromPath('/tmp/a.hdr', 'Sky'),
      'upload_environment_map_from_path',
      { sourcePath: '/tmp/a.hdr', name: 'Sky' },
    ],
    ['getSetting', () => api.getSetting('page_scale'), 'get_setting', { key: 'page_scale' }],
    ['setSetting', () => api.setSetting('page_scale', ''), 'set_setting', { key: 'page_scale', value: '' }],
    ['getRemoteControlStatus', () => api.getRemoteControlStatus(), 'get_remote_control_status', {}],
    [
      'publishRemoteDisplayState',
      () => api.publishRemoteDisplayState({ routePath: '/main', routeControllable: true }),
      'publish_remote_display_state',
      { state: { routePath: '/main', routeControllable: true } },
    ],
    ['getProjectDirectory', () => api.getProjectDirectory(), 'get_project_directory', {}],
    ['isFullscreen', () => api.isFullscreen(), 'is_fullscreen', {}],
    ['setFullscreen', () => api.setFullscreen(false), 'set_fullscreen', { fullscreen: false }],
    [
      'getProjectFileInfo stores the path first',
      () => api.getProjectFileInfo('D:\\x\\sitepack\\e\\m.glb'),
      'get_project_file_info',
      { filePath: '/sitepack/e/m.glb' },
    ],
    [
      'getProjectFileInfo of a POSIX data path',
      () => api.getProjectFileInfo('/home/op/.local/share/com.vlmr.pvq/sitepack/e/m.glb'),
      'get_project_file_info',
      { filePath: '/sitepack/e/m.glb' },
    ],
    [
      'uploadAssetFromPath empty values become null',
      () => api.uploadAssetFromPath('/tmp/a.png', '', null),
      'upload_asset_from_path',
      { sourcePath: '/tmp/a.png', name: null, tags: null, groupId: null },
    ],
    [
      'uploadAssetFromPath full',
      () => api.uploadAssetFromPath('/tmp/a.png', 'A', ['x'], 3),
      'upload_asset_from_path',
      { sourcePath: '/tmp/a.png', name: 'A', tags: ['x'], groupId: 3 },
    ],
    ['listAssets defaults', () => api.listAssets(), 'list_assets', { assetType: null, search: null, groupFilter: 'all' }],
    ['listAssets empty texts', () => api.listAssets('', '', ''), 'list_assets', { assetType: null, search: null, groupFilter: 'all' }],
    [
      'listAssets values',
      () => api.listAssets('image', 'cat', 'ungrouped'),
      'list_assets',
      { assetType: 'image', search: 'cat', groupFilter: 'ungrouped' },
    ],
    ['listAssetGroups', () => api.listAssetGroups(), 'list_asset_groups', {}],
    ['deleteAsset', () => api.deleteAsset(4), 'delete_asset', { id: 4 }],
    ['getEnvironmentMaps', () => api.getEnvironmentMaps(), 'get_environment_maps', {}],
    ['exitApplication', () => api.exitApplication(), 'exit_application', {}],
    ['exportFullPackageCmd', () => api.exportFullPackageCmd('/tmp/p.pvqp'), 'export_full_package_cmd', { outputPath: '/tmp/p.pvqp' }],
    ['importFullPackageCmd', () => api.importFullPackageCmd('/tmp/p.zip'), 'import_full_package_cmd', { packagePath: '/tmp/p.zip' }],
    [
      'writeLogsBatch',
      () => api.writeLogsBatch([{ level: 'WARN', message: 'm', source: null }]),
      'write_logs_batch',
      { entries: [{ level: 'WARN', message: 'm', source: null }] },
    ],
    ['reportDeviceTelemetry', () => api.reportDeviceTelemetry(), 'report_device_telemetry', { forceRefresh: false }],
    ['approveRemoteControlRequest', () => api.approveRemoteControlRequest('r1'), 'approve_remote_control_request', { requestId: 'r1' }],
    ['rejectRemoteControlRequest', () => api.rejectRemoteControlRequest('r1'), 'reject_remote_control_request', { requestId: 'r1' }],
  ])('%s', async (_name, call, cmd, args) => {
    bridge.on(cmd, 'answer')
    expect(await call()).toBe('answer')
    expect(bridge.calls).toEqual([{ cmd, args }])
  })

  it('passes a command failure to the caller untouched', async () => {
    bridge.fail('get_setting', 'poisoned lock: another task failed inside')
    await expect(api.getSetting('x')).rejects.toBe('poisoned lock: another task failed inside')
  })

  it('rejects outside the shell', async () => {
    bridge.uninstall()
    await expect(api.getExhibits()).rejects.toBeTruthy()
  })
})

describe('saveExhibit', () => {
  const base = {
    id: null,
    project_name: '',
    description: null,
    preview_path: null,
    model_path: null,
    video_path: null,
    audio_path: null,
    item_type: 'm3d',
    config_json: null,
    sort_order: 0,
    is_default: 0,
    is_enabled: 1,
    include_in_loop: 1,
    folder_name: null,
  }

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['an empty item takes every default', {}, {}],
    ['is_enabled 0 is kept, a missing include_in_loop is 1', { is_enabled: 0 }, { is_enabled: 0, include_in_loop: 1 }],
    ['include_in_loop 0 is kept', { include_in_loop: 0, is_enabled: 1 }, { include_in_loop: 0 }],
    ['sort_order 0 and no item_type', { sort_order: 0 }, { sort_order: 0, item_type: 'm3d' }],
    [
      'media paths are sent in stored form',
      {
        preview_path: 'C:\\d\\sitepack\\e\\p.png',
        model_path: '/home/op/.local/share/com.vlmr.pvq/sitepack/e/m.glb',
        video_path: '',
        audio_path: 'sitepack/e/a.mp3',
      },
      { preview_path: '/sitepack/e/p.png', model_path: '/sitepack/e/m.glb', video_path: null, audio_path: '/sitepack/e/a.mp3' },
    ],
    [
      'the other fields pass through; list-only fields are dropped',
      {
        id: 5,
        project_name: 'Vase',
        description: 'd',
        item_type: 'vd',
        config_json: '{}',
        sort_order: 3,
        is_default: 1,
        folder_name: 'exhibit_ab',
        display_name: 'x',
        created_at: 't',
        updated_at: 't',
      },
      { id: 5, project_name: 'Vase', description: 'd', item_type: 'vd', config_json: '{}', sort_order: 3, is_default: 1, folder_name: 'exhibit_ab' },
    ],
  ])('%s', async (_name, item, changes) => {
    bridge.on('save_exhibit', 9)
    expect(await api.saveExhibit(item)).toBe(9)
    const sent = bridge.callsOf('save_exhibit')[0].item as Record<string, unknown>
    expect(sent).toEqual({ ...base, ...changes })
    expect(Object.keys(sent)).toEqual(Object.keys(base))
    expect(console.log).toHaveBeenCalledWith('[saveExhibit] 发送数据:', sent)
  })
})
