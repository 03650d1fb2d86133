// Rules of the exhibit manager that need no page: item types and their tags, the demo scene kept
// inside `config_json`, new and edit forms, the records they save and the reorder payload.
import type { ExhibitItem } from '../../api/types'
import { readExhibitDocument } from '../../shared/exhibit-config/document'
import { isPlainObject, type Plain } from '../../shared/exhibit-config/values'
import type { MediaSlot } from './mediaSlots'

export interface ItemTypeInfo {
  value: string
  label: string
  tag: 'primary' | 'success' | 'warning'
}

export const ITEM_TYPES: readonly ItemTypeInfo[] = [
  { value: 'm3d', label: '3D模型', tag: 'primary' },
  { value: 'vd', label: '视频', tag: 'success' },
  { value: 'demo_test', label: '测试', tag: 'warning' },
  { value: 'gaussian_test', label: '高斯泼溅', tag: 'warning' },
]

/** Label and tag colour of a listed type; unknown types show their own text with the neutral colour. */
export function itemTypeTag(type: string | null | undefined): { label: string; tag: ItemTypeInfo['tag'] | 'info' } {
  const known = ITEM_TYPES.find((t) => t.value === type)
  if (known) return { label: known.label, tag: known.tag }
  return { label: type || '未知类型', tag: 'info' }
}

export type DemoScene = 'earth' | 'particles'

export const DEMO_SCENES: readonly { value: DemoScene; label: string }[] = [
  { value: 'earth', label: '地球' },
  { value: 'particles', label: '粒子' },
]

export function normalizeDemoScene(value: unknown): DemoScene {
  return value === 'particles' ? 'particles' : 'earth'
}

/** `config_json` text -> its object; anything that is not a JSON object gives an empty one. */
export function parseConfigJson(value: unknown): Plain {
  if (typeof value !== 'string' || !value.trim()) return {}
  let parsed: unknown
  try {
    parsed = JSON.parse(value)
  } catch (error) {
    console.warn('[ExhibitManager] 解析 config_json 失败，已回退为空对象:', error)
    return {}
  }
  if (isPlainObject(parsed)) return parsed
  console.warn('[ExhibitManager] 解析 config_json 失败，已回退为空对象:', 'not an object')
  return {}
}

export function demoSceneOf(configJson: unknown): DemoScene {
  return normalizeDemoScene(readExhibitDocument(parseConfigJson(configJson)).demo_scene)
}

/** The scene lives in `config_json` only for "demo_test"; the empty text when nothing is left. */
export function recomputeConfigJson(configJson: unknown, itemType: string, demoScene: unknown): string {
  const config = parseConfigJson(configJson)
  if (itemType === 'demo_test') config.demo_scene = normalizeDemoScene(demoScene)
  else delete config.demo_scene
  return Object.keys(config).length ? JSON.stringify(config) : ''
}

export interface ExhibitForm extends Partial<ExhibitItem> {
  id: number | null
  project_name: string
  item_type: string
  demo_scene: DemoScene
  model_path: string
  video_path: string
  preview_path: string
  description: string
  sort_order: number
  config_json: string
  is_enabled: number
  include_in_loop: number
}

export const generatedProjectName = (now: number) => `exhibit_${now}`

export function newExhibitForm(listedCount: number, now: number): ExhibitForm {
  return {
    id: null,
    project_name: generatedProjectName(now),
    item_type: 'm3d',
    demo_scene: 'earth',
    model_path: '',
    video_path: '',
    preview_path: '',
    description: '',
    sort_order: listedCount,
    config_json: '',
    is_enabled: 1,
    include_in_loop: 1,
  }
}

/** The form for editing a listed record: its fields, the scene from its `config_json`, recomputed. */
export function editExhibitForm(record: ExhibitItem & { preview_url?: string | null }, now: number): ExhibitForm {
  const { preview_url: _shown, ...fields } = record
  const form: ExhibitForm = { ...newExhibitForm(0, now), ...stripNulls(fields) } as ExhibitForm
  form.id = record.id ?? null
  form.demo_scene = demoSceneOf(record.config_json)
  form.config_json = recomputeConfigJson(record.config_json, form.item_type, form.demo_scene)
  return form
}

function stripNulls(record: object): Partial<ExhibitForm> {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== null && v !== undefined)) as Partial<ExhibitForm>
}

/** A type change in the unlocked form; `clearModelInfo` says the model information goes too. */
export function changeItemType(form: ExhibitForm, itemType: string): { clearModelInfo: boolean } {
  form.item_type = itemType
  let clearModelInfo = false
  if (itemType === 'demo_test') {
    form.demo_scene = normalizeDemoScene(form.demo_scene)
    form.model_path = ''
    form.video_path = ''
    clearModelInfo = true
  } else if (itemType === 'm3d' || itemType === 'gaussian_test') {
    form.video_path = ''
  } else if (itemType === 'vd') {
    form.model_path = ''
    clearModelInfo = true
  }
  form.config_json = recomputeConfigJson(form.config_json, form.item_type, form.demo_scene)
  return { clearModelInfo }
}

/** The record that creates the exhibit before its first link. */
export function creationRecord(form: ExhibitForm, now: number): Partial<ExhibitItem> {
  const config = recomputeConfigJson(form.config_json, form.item_type, form.demo_scene)
  return {
    project_name: form.project_name || generatedProjectName(now),
    description: form.description,
    item_type: form.item_type,
    config_json: config || null,
    sort_order: form.sort_order,
    include_in_loop: form.include_in_loop,
  }
}

/** The record that stores one link; the other media fields are left out so the catalogue keeps them. */
export function linkRecord(form: ExhibitForm, slot: MediaSlot, path: string): Partial<ExhibitItem> {
  const config = recomputeConfigJson(form.config_json, form.item_type, form.demo_scene)
  return {
    id: form.id,
    project_name: form.project_name,
    description: form.description,
    item_type: form.item_type,
    config_json: config || null,
    sort_order: form.sort_order,
    is_enabled: form.is_enabled,
    include_in_loop: form.include_in_loop,
    [slot.field]: path,
  }
}

/** The whole form as `save_exhibit` takes it: no `demo_scene`, `config_json` null when empty. */
export function saveRecord(form: ExhibitForm): Partial<ExhibitItem> {
  const { demo_scene: _scene, ...record } = form
  const config = recomputeConfigJson(form.config_json, form.item_type, form.demo_scene)
  return { ...record, config_json: config || null }
}

/** Row `from` moved to `to`: the new list with `sort_order` = index, and the payload in list order. */
export function reorder<T extends { id?: number | null; sort_order: number }>(
  list: readonly T[],
  from: number,
  to: number,
): { list: T[]; orders: { id: number; sort_order: number }[] } | null {
  if (from < 0 || from >= list.length || to < 0 || to >= list.length || from === to) return null
  const next = list.map((row) => ({ ...row }))
  const [moved] = next.splice(from, 1)
  next.splice(to, 0, moved)
  next.forEach((row, index) => (row.sort_order = index))
  return { list: next, orders: next.map((row, index) => ({ id: Number(row.id), sort_order: index })) }
}

/** An error as the manager shows it: its message, its text, its JSON text, else "未知错误". */
export function errorDetail(error: unknown): string {
  if (error !== null && typeof error === 'object') {
    const message = (error as { message?: unknown }).message
    if (typeof message === 'string' && message) return message
    try {
      const json = JSON.stringify(error)
      if (json && json !== '{}') return json
    } catch {
      // A cyclic object falls through to its text.
    }
  }
  if (error === null || error === undefined) return '未知错误'
  return String(error) || '未知错误'
}

export function deleteConfirmText(projectName: string): string {
  return `确定要删除展品"${projectName}"吗？\n\n注意：这会同时删除数据库记录和对应的文件夹！`
}

export function configRoute(id: number, projectName: string): { path: string; query: { returnTo: string } } {
  return { path: `/exhibit-config/${id}/${encodeURIComponent(projectName)}`, query: { returnTo: '/admin' } }
}
