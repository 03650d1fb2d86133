// Records exchanged with the program's commands, as the core writes them.

export type ExhibitType = 'm3d' | 'vd' | 'demo_test' | 'gaussian_test'

export interface ExhibitItem {
  id?: number | null
  project_name: string
  display_name?: string | null
  description?: string | null
  preview_path?: string | null
  model_path?: string | null
  video_path?: string | null
  audio_path?: string | null
  item_type: ExhibitType | string
  config_json?: string | null
  sort_order: number
  created_at?: string | null
  updated_at?: string | null
  is_default: number
  is_enabled: number
  include_in_loop?: number
  folder_name?: string | null
}

export interface BackgroundItem {
  id?: number | null
  name: string
  preview_path: string | null
  src_path: string
  item_type: 'img' | 'video' | string
  reflection_hdri_path: string | null
  sort_order: number
}

export interface EnvironmentMap {
  id: number | null
  name: string
  file_path: string
  source: 'builtin' | 'custom' | string
  format: string
  sort_order: number
  built_in: boolean
  created_at: string | null
  file_size: number | null
  original_name: string | null
}

export interface ProjectFileInfo {
  exists: boolean
  path: string
  file_name?: string
  extension?: string
  size?: number
  size_mb?: string
  modified?: number | null
}

export interface AssetItem {
  id: number
  asset_type: 'model' | 'image' | 'video' | 'audio' | string
  name: string
  original_name: string
  file_path: string
  preview_path: string | null
  file_size: number
  /** A JSON array inside a string; the receiver parses it. */
  tags: string
  created_at: string
  group_id: number | null
  group_name: string | null
}

export interface AssetGroup {
  id: number
  name: string
  created_at: string
}

export interface RemoteControllerInfo {
  connection_id: string
  controller_name: string
  controller_ip: string
  user_agent: string
  connected_at: string
  control_granted_at: string
}

export interface PendingPairingRequest {
  request_id: string
  controller_name: string
  controller_ip: string
  connected_at: string
  created_at: string
  takeover: boolean
}

export interface RemoteControlStatus {
  enabled: boolean
  running: boolean
  device_name: string
  http_port: number
  lan_ip: string
  base_url: string
  join_url: string
  service_id: string
  requires_approval: boolean
  current_controller: RemoteControllerInfo | null
  pending_request: PendingPairingRequest | null
  route_controllable: boolean
  current_route_path: string
  last_error: string | null
  updated_at: string
}

/** The display state published for the phones; the service reads `routeControllable` and `routePath`. */
export interface RemoteDisplayState {
  routePath: string
  routeControllable: boolean
  [key: string]: unknown
}

export interface RemoteCommandEvent {
  connection_id: string
  controller_name: string
  controller_ip: string
  command_type: string
  payload: Record<string, unknown>
  received_at: string
}

export interface IncomingLogEntry {
  level: 'DEBUG' | 'INFO' | 'WARN' | 'ERROR'
  message: string
  source: string | null
}

export interface ExportPackageAnswer {
  success: boolean
  output_path: string
  message: string
}

export interface ImportPackageAnswer {
  success: boolean
  package_path: string
  message: string
  prepared_at: string
}

/** Where FFmpeg was found and its size in bytes (null when not found). */
export interface FfmpegStatus {
  exists: boolean
  path: string
  size: number | null
  source: string
}

export interface BlenderStatus {
  exists: boolean
  path: string
  source: string
  version: string
  minimum_version: string
  meets_requirement: boolean
  message: string
}

export interface BlenderAddonInstallResult {
  blender_version: string
}
