import type { ExhibitItem } from '../../src/api/types'

/** A listed exhibit record: every field present, the ones a test names set. */
export function exhibitItem(id: number, fields: Partial<ExhibitItem> = {}): ExhibitItem {
  return {
    id,
    project_name: `展品${id}`,
    display_name: null,
    description: null,
    preview_path: null,
    model_path: null,
    video_path: null,
    audio_path: null,
    item_type: 'm3d',
    config_json: null,
    sort_order: id,
    created_at: null,
    updated_at: null,
    is_default: 0,
    is_enabled: 1,
    include_in_loop: 1,
    folder_name: null,
    ...fields,
  }
}
