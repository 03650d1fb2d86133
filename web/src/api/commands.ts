// Typed wrappers for the commands that several pages share. None of them catches: a rejection
// (the command's error text) reaches the calling page.
import { invoke } from '../bridge'
import { storedMediaPathOf } from './pathRules'
import type {
  AssetGroup,
  AssetItem,
  BackgroundItem,
  BlenderAddonInstallResult,
  BlenderStatus,
  EnvironmentMap,
  ExhibitItem,
  FfmpegStatus,
  ProjectFileInfo,
  RemoteControlStatus,
  RemoteDisplayState,
} from './types'

export { invoke }

/** Empty text, 0, false, null and undefined are sent as null. */
function valueOrNull<T>(value: T | null | undefined): T | null {
  return value ? value : null
}

export function getExhibits(): Promise<ExhibitItem[]> {
  return invoke<ExhibitItem[]>('get_exhibits')
}

/** The record `save_exhibit` receives, built field by field from the page's item. */
export function buildExhibitRecord(item: Partial<ExhibitItem>): Record<string, unknown> {
  const media = (value: string | null | undefined) => (value ? storedMediaPathOf(value) : null)
  return {
    id: valueOrNull(item.id),
    project_name: item.project_name || '',
    description: valueOrNull(item.description),
    preview_path: media(item.preview_path),
    model_path: media(item.model_path),
    video_path: media(item.video_path),
    audio_path: media(item.audio_path),
    item_type: item.item_type || 'm3d',
    config_json: valueOrNull(item.config_json),
    sort_order: item.sort_order || 0,
    is_default: item.is_default || 0,
    // A flag the item carries is kept even when it is 0; only a missing one defaults to on.
    is_enabled: item.is_enabled ?? 1,
    include_in_loop: item.include_in_loop ?? 1,
    folder_name: valueOrNull(item.folder_name),
  }
}

export function saveExhibit(item: Partial<ExhibitItem>): Promise<number> {
  const record = buildExhibitRecord(item)
  console.log('[saveExhibit] 发送数据:', record)
  return invoke<number>('save_exhibit', { item: record })
}

// Exhibit list actions of the administration page.
export function updateExhibitOrders(orders: { id: number; sort_order: number }[]): Promise<null> {
  return invoke<null>('update_exhibit_orders', { orders })
}

export function setDefaultExhibit(id: number): Promise<null> {
  return invoke<null>('set_default_exhibit', { id })
}

export function setExhibitEnabled(id: number, enabled: boolean): Promise<null> {
  return invoke<null>('set_exhibit_enabled', { id, enabled })
}

export function setExhibitLoopEnabled(id: number, enabled: boolean): Promise<null> {
  return invoke<null>('set_exhibit_loop_enabled', { id, enabled })
}

export function clearExhibitPreview(id: number): Promise<null> {
  return invoke<null>('clear_exhibit_preview', { id })
}

export function deleteExhibit(id: number): Promise<null> {
  return invoke<null>('delete_exhibit', { id })
}

/** The stored document as it is: read it through the exhibit-config document reader. */
export function getExhibitConfig(exhibitId: number): Promise<unknown> {
  return invoke<unknown>('get_exhibit_config', { exhibitId })
}

export function saveExhibitConfig(exhibitId: number, config: Record<string, unknown>): Promise<null> {
  return invoke<null>('save_exhibit_config', { exhibitId, config })
}

export function saveTpointScreenPos(exhibitId: number, pointKey: string, x: number, y: number): Promise<null> {
  return invoke<null>('save_tpoint_screen_pos', { exhibitId, pointKey, x, y })
}

export function initApp(): Promise<null> {
  return invoke<null>('init_app')
}

export function getBackgrounds(): Promise<BackgroundItem[]> {
  return invoke<BackgroundItem[]>('get_backgrounds')
}

export function saveBackground(item: BackgroundItem): Promise<number> {
  return invoke<number>('save_background', { item })
}

export function deleteBackground(id: number): Promise<null> {
  return invoke<null>('delete_background', { id })
}

export function uploadEnvironmentMapFromPath(sourcePath: string, name: string | null = null): Promise<EnvironmentMap> {
  return invoke<EnvironmentMap>('upload_environment_map_from_path', { sourcePath, name })
}

export function deleteEnvironmentMap(id: number): Promise<null> {
  return invoke<null>('delete_environment_map', { id })
}

export function getSetting(key: string): Promise<string | null> {
  return invoke<string | null>('get_setting', { key })
}

export function setSetting(key: string, value: string): Promise<null> {
  return invoke<null>('set_setting', { key, value })
}

export function getRemoteControlStatus(): Promise<RemoteControlStatus> {
  return invoke<RemoteControlStatus>('get_remote_control_status')
}

export function publishRemoteDisplayState(state: RemoteDisplayState): Promise<RemoteControlStatus> {
  return invoke<RemoteControlStatus>('publish_remote_display_state', { state })
}

export function getProjectDirectory(): Promise<string> {
  return invoke<string>('get_project_directory')
}

export function isFullscreen(): Promise<boolean> {
  return invoke<boolean>('is_fullscreen')
}

export function setFullscreen(fullscreen: boolean): Promise<null> {
  return invoke<null>('set_fullscreen', { fullscreen })
}

export function getProjectFileInfo(path: string): Promise<ProjectFileInfo> {
  return invoke<ProjectFileInfo>('get_project_file_info', { filePath: storedMediaPathOf(path) })
}

export function uploadAssetFromPath(
  sourcePath: string,
  name?: string | null,
  tags?: string[] | null,
  groupId: number | null = null,
): Promise<AssetItem> {
  return invoke<AssetItem>('upload_asset_from_path', {
    sourcePath,
    name: valueOrNull(name),
    tags: valueOrNull(tags),
    groupId,
  })
}

/** A file's bytes into the library; the shim sends the typed array as it is, not as a list of numbers. */
export function uploadAsset(
  fileData: Uint8Array,
  originalName: string,
  name?: string | null,
  tags?: string[] | null,
  groupId: number | null = null,
): Promise<AssetItem> {
  return invoke<AssetItem>('upload_asset', { fileData, originalName, name: valueOrNull(name), tags: valueOrNull(tags), groupId })
}

export function listAssets(assetType?: string | null, search?: string | null, groupFilter?: string | null): Promise<AssetItem[]> {
  return invoke<AssetItem[]>('list_assets', {
    assetType: valueOrNull(assetType),
    search: valueOrNull(search),
    groupFilter: groupFilter || 'all',
  })
}

export function listAssetGroups(): Promise<AssetGroup[]> {
  return invoke<AssetGroup[]>('list_asset_groups')
}

export function deleteAsset(id: number): Promise<null> {
  return invoke<null>('delete_asset', { id })
}

// External tools and the remote-control service, as the settings page drives them.

export function getFfmpegStatus(): Promise<FfmpegStatus> {
  return invoke<FfmpegStatus>('get_ffmpeg_status')
}

export function getBlenderStatus(blenderPath: string | null): Promise<BlenderStatus> {
  return invoke<BlenderStatus>('get_blender_status', { blenderPath })
}

export function installBlenderAddon(): Promise<BlenderAddonInstallResult> {
  return invoke<BlenderAddonInstallResult>('install_blender_addon')
}

export function startRemoteControlService(): Promise<RemoteControlStatus> {
  return invoke<RemoteControlStatus>('start_remote_control_service')
}

export function stopRemoteControlService(): Promise<RemoteControlStatus> {
  return invoke<RemoteControlStatus>('stop_remote_control_service')
}

export function disconnectRemoteController(): Promise<RemoteControlStatus> {
  return invoke<RemoteControlStatus>('disconnect_remote_controller')
}

// Media library: assets and groups, video re-encoding, models in Blender.

export function renameAsset(id: number, name: string): Promise<null> {
  return invoke<null>('rename_asset', { id, name })
}

export function createAssetGroup(name: string): Promise<unknown> {
  return invoke('create_asset_group', { name })
}

export function renameAssetGroup(id: number, name: string): Promise<unknown> {
  return invoke('rename_asset_group', { id, name })
}

export function deleteAssetGroup(id: number): Promise<unknown> {
  return invoke('delete_asset_group', { id })
}

export function moveAssetsToGroup(assetIds: number[], groupId: number | null): Promise<unknown> {
  return invoke('move_assets_to_group', { assetIds, groupId })
}

export interface VideoCompressResult {
  old_size?: number | null
  new_size?: number | null
}

export function compressVideoAsset(id: number): Promise<VideoCompressResult> {
  return invoke<VideoCompressResult>('compress_video_asset', { id })
}

export interface BlenderOpenResult {
  blend_created?: boolean
  addon_path?: string | null
}

export function openModelAssetInBlender(assetId: number): Promise<BlenderOpenResult> {
  return invoke<BlenderOpenResult>('open_model_asset_in_blender', { assetId })
}

// Exhibit configuration editor.
export function openExhibitModelInBlender(exhibitId: number): Promise<BlenderOpenResult> {
  return invoke<BlenderOpenResult>('open_exhibit_model_in_blender', { exhibitId })
}
