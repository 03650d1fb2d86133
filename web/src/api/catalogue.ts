// Commands answered by the native catalogue: exhibits, their display configurations and the
// backgrounds. None of them catches: a rejection (the command's error text) reaches the calling page.
import { invoke } from '../bridge'
import { valueOrNull } from './args'
import { storedMediaPathOf } from './pathRules'
import type { BackgroundItem, ExhibitItem } from './types'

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

export function getBackgrounds(): Promise<BackgroundItem[]> {
  return invoke<BackgroundItem[]>('get_backgrounds')
}

export function saveBackground(item: BackgroundItem): Promise<number> {
  return invoke<number>('save_background', { item })
}

export function deleteBackground(id: number): Promise<null> {
  return invoke<null>('delete_background', { id })
}
