// Background records as the manager page holds them: display URLs, the default choice, the form
// and the record it sends back.
import { toAssetUrl } from '../../api/paths'
import type { AssetItem, BackgroundItem } from '../../api/types'
import { WHITE_BG_VALUE } from '../../shared/whiteBackground'
import { environmentMapLabel } from '../../scene/environmentPaths'

export { WHITE_BG_VALUE }

export const UNNAMED_BACKGROUND = '未命名背景'

export interface BackgroundRow {
  id: number | null
  name: string
  item_type: string
  src_path: string
  preview_path: string
  reflection_hdri_path: string
  sort_order: number
  src_url: string
  preview_url: string
}

/** The environment option fields the page reads. */
export interface MapOption {
  value: string
  label: string
  previewUrl: string
}

export const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '')

/** URL of a path for the web view; empty for no path, the raw path when the conversion fails. */
export async function mediaUrl(path: string): Promise<string> {
  if (!path) return ''
  try {
    return (await toAssetUrl(path)) || path
  } catch {
    return path
  }
}

/** An image shows itself when it has no preview of its own; a video needs a poster. */
function previewSource(itemType: string, src: string, preview: string): string {
  return preview || (itemType === 'img' ? src : '')
}

export async function decorateBackground(item: Partial<BackgroundItem>): Promise<BackgroundRow> {
  const src = trimmed(item.src_path)
  const preview = trimmed(item.preview_path)
  const itemType = trimmed(item.item_type) || 'img'
  const [srcUrl, previewUrl] = await Promise.all([mediaUrl(src), mediaUrl(previewSource(itemType, src, preview))])
  return {
    id: typeof item.id === 'number' ? item.id : null,
    name: typeof item.name === 'string' ? item.name : '',
    item_type: itemType,
    src_path: src,
    preview_path: preview,
    reflection_hdri_path: trimmed(item.reflection_hdri_path),
    sort_order: typeof item.sort_order === 'number' && Number.isFinite(item.sort_order) ? item.sort_order : 0,
    src_url: srcUrl,
    preview_url: previewUrl,
  }
}

/** The listed background a stored or chosen value names, as decimal text; white otherwise. */
export function validDefault(value: unknown, backgrounds: readonly Pick<BackgroundRow, 'id'>[]): string {
  const v = trimmed(value)
  if (v && backgrounds.some((b) => b.id !== null && String(b.id) === v)) return v
  return WHITE_BG_VALUE
}

/** The white background is stored as an empty setting. */
export const storedDefault = (choice: string): string => (choice === WHITE_BG_VALUE ? '' : choice)

export function defaultSwitchedText(stored: string, backgrounds: readonly Pick<BackgroundRow, 'id' | 'name'>[]): string {
  const chosen = stored ? backgrounds.find((b) => b.id !== null && String(b.id) === stored) : undefined
  return chosen ? `默认背景已切换为“${chosen.name}”` : '默认背景已切换为系统空白背景'
}

export function emptyForm(count: number): BackgroundRow {
  return {
    id: null,
    name: '',
    item_type: 'img',
    src_path: '',
    preview_path: '',
    reflection_hdri_path: '',
    sort_order: count,
    src_url: '',
    preview_url: '',
  }
}

/** A copy of a listed row for editing. */
export function formFromRow(row: Partial<BackgroundRow>): BackgroundRow {
  const text = (v: unknown) => (typeof v === 'string' ? v : '')
  return {
    id: typeof row.id === 'number' ? row.id : null,
    name: text(row.name),
    item_type: text(row.item_type) || 'img',
    src_path: text(row.src_path),
    preview_path: text(row.preview_path),
    reflection_hdri_path: text(row.reflection_hdri_path),
    sort_order: typeof row.sort_order === 'number' && Number.isFinite(row.sort_order) ? row.sort_order : 0,
    src_url: text(row.src_url),
    preview_url: text(row.preview_url),
  }
}

/** The form after the background media was picked from the library. */
export async function withPickedSource(form: BackgroundRow, asset: Partial<AssetItem>): Promise<BackgroundRow> {
  const type = asset.asset_type === 'video' ? 'video' : 'img'
  const path = typeof asset.file_path === 'string' ? asset.file_path : ''
  const assetPreview = typeof asset.preview_path === 'string' ? asset.preview_path : ''
  const preview = type === 'img' ? assetPreview || path : assetPreview
  const [srcUrl, previewUrl] = await Promise.all([mediaUrl(path), mediaUrl(preview)])
  return {
    ...form,
    item_type: type,
    name: form.name.trim() || asset.name || asset.original_name || '',
    src_path: path,
    preview_path: preview,
    reflection_hdri_path: type === 'img' ? form.reflection_hdri_path : '',
    src_url: srcUrl,
    preview_url: previewUrl || (type === 'img' ? srcUrl : ''),
  }
}

/** The form after a video's poster image was picked. */
export async function withPickedPoster(form: BackgroundRow, asset: Partial<AssetItem>): Promise<BackgroundRow> {
  const path = typeof asset.file_path === 'string' ? asset.file_path : ''
  return { ...form, preview_path: path, preview_url: await mediaUrl(path) }
}

export interface FormErrors {
  name: string
  src_path: string
}

/** What keeps the form from being saved: a name (blank is allowed, empty is not) and a source. */
export function formErrors(form: Pick<BackgroundRow, 'name' | 'src_path'>): FormErrors {
  return { name: form.name === '' ? '请输入名称' : '', src_path: form.src_path ? '' : '请选择背景资源' }
}

/** The record `save_background` receives for the form. */
export function backgroundPayload(form: BackgroundRow): BackgroundItem {
  const image = form.item_type === 'img'
  const map = trimmed(form.reflection_hdri_path)
  const order = Number(form.sort_order)
  return {
    id: form.id,
    name: form.name.trim() || UNNAMED_BACKGROUND,
    item_type: form.item_type,
    src_path: form.src_path,
    preview_path: form.preview_path || (image ? form.src_path : ''),
    reflection_hdri_path: image && map ? map : null,
    // The record holds a whole number; a cleared field counts as 0.
    sort_order: Number.isFinite(order) ? Math.trunc(order) : 0,
  }
}

/** The label a row's reflection map shows in the table. */
export function reflectionLabel(path: unknown, options: readonly MapOption[]): string {
  const p = trimmed(path)
  if (!p) return '未绑定'
  return options.find((o) => o.value === p)?.label ?? environmentMapLabel(p)
}

export const deleteConfirmText = (name: string): string => `确定要删除背景 "${name}" 吗？`
