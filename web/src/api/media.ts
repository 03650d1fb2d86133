// Commands answered by the native media module: the asset library and its groups, environment
// maps, project files, and the external tools (FFmpeg, Blender). None of them catches.
import { invoke } from '../bridge'
import { valueOrNull } from './args'
import { storedMediaPathOf } from './pathRules'
import type { AssetGroup, AssetItem, BlenderAddonInstallResult, BlenderStatus, EnvironmentMap, FfmpegStatus, ProjectFileInfo } from './types'

export function getEnvironmentMaps(): Promise<EnvironmentMap[]> {
  return invoke<EnvironmentMap[]>('get_environment_maps')
}

export function uploadEnvironmentMapFromPath(sourcePath: string, name: string | null = null): Promise<EnvironmentMap> {
  return invoke<EnvironmentMap>('upload_environment_map_from_path', { sourcePath, name })
}

export function deleteEnvironmentMap(id: number): Promise<null> {
  return invoke<null>('delete_environment_map', { id })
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

export function getFfmpegStatus(): Promise<FfmpegStatus> {
  return invoke<FfmpegStatus>('get_ffmpeg_status')
}

export function getBlenderStatus(blenderPath: string | null): Promise<BlenderStatus> {
  return invoke<BlenderStatus>('get_blender_status', { blenderPath })
}

export function installBlenderAddon(): Promise<BlenderAddonInstallResult> {
  return invoke<BlenderAddonInstallResult>('install_blender_addon')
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

export function openExhibitModelInBlender(exhibitId: number): Promise<BlenderOpenResult> {
  return invoke<BlenderOpenResult>('open_exhibit_model_in_blender', { exhibitId })
}
