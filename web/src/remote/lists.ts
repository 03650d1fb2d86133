// The entries of the three lists: title, sub-line, current look and the command each sends.
import { entriesOf } from './renderModel'
import { isObject } from '../shared/base'
import { shownText, type Json } from './state'

export interface ListCommand {
  type: string
  payload: Json
}

export interface ListEntry {
  title: string
  sub: string
  current: boolean
  command: ListCommand
}

export const EMPTY_EXHIBITS = '当前没有可展示的展品'
export const EMPTY_TPOINTS = '当前展品没有可触发的标注点'
export const EMPTY_PLUS_BUTTONS = '当前展品没有 Plus 按钮'

const present = (value: unknown) => value !== undefined && value !== null
const textOr = (value: unknown) => (typeof value === 'string' ? value : '')

function isCurrent(entry: Json, current: unknown): boolean {
  if (!isObject(current)) return false
  if (present(entry.id) && present(current.id) && String(entry.id) === String(current.id)) return true
  return typeof entry.projectName === 'string' && entry.projectName === current.projectName
}

export function exhibitEntries(display: Json): ListEntry[] {
  const current = display.currentExhibit
  return entriesOf(display, 'exhibits').map((raw) => {
    const entry = isObject(raw) ? raw : {}
    return {
      title: shownText(entry.displayName) || shownText(entry.projectName) || '未命名展品',
      sub: shownText(entry.type),
      current: isCurrent(entry, current),
      command: {
        type: 'select_exhibit',
        payload: { exhibitId: entry.id ?? null, projectName: textOr(entry.projectName) },
      },
    }
  })
}

export function tpointEntries(display: Json): ListEntry[] {
  return entriesOf(display, 'tpoints').map((raw) => {
    const entry = isObject(raw) ? raw : {}
    const payload: Json = {}
    if (present(entry.id)) payload.pointId = entry.id
    return {
      title: shownText(entry.label) || shownText(entry.name) || shownText(entry.id),
      sub: shownText(entry.id),
      current: false,
      command: { type: 'activate_tpoint', payload },
    }
  })
}

export function plusButtonEntries(display: Json): ListEntry[] {
  return entriesOf(display, 'plusButtons').map((raw) => {
    const entry = isObject(raw) ? raw : {}
    const index = typeof entry.index === 'number' && Number.isFinite(entry.index) ? entry.index : null
    return {
      title: shownText(entry.label) || `按钮 ${index === null ? '--' : index + 1}`,
      sub: index === null ? '' : `索引 ${index + 1}`,
      current: false,
      command: {
        type: 'activate_plus_button',
        payload: { index: entry.index ?? null, label: textOr(entry.label) },
      },
    }
  })
}
