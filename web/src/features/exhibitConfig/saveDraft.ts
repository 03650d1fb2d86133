// Saving a draft from the configuration page or the display page's editor: rows that share a
// key or label would silently collapse into one entry, so the operator is asked first.
import { confirmWarning } from '../../shared/feedback'
import type { ExhibitConfigDraft } from '../../shared/exhibit-config'

/** Point keys and button labels used by more than one row, in first-seen order. */
export function duplicateNames(points: readonly { key?: unknown }[], buttons: readonly { label?: unknown }[]): string[] {
  const repeated = (values: string[]) => [...new Set(values.filter((v, i) => values.indexOf(v) !== i))]
  return [...repeated(points.map((p) => String(p.key ?? ''))), ...repeated(buttons.map((b) => String(b.label ?? '')))]
}

export const duplicateMessage = (names: string[]) => `以下名称重复，保存后只保留最后一项：${names.join('、')}。是否继续保存？`

/** Saves unless duplicates are found and the operator cancels; answers whether it saved. */
export async function saveDraftChecked(draft: ExhibitConfigDraft, ask = confirmWarning): Promise<boolean> {
  const s = draft.state
  const names = s.itemType === 'm3d' ? duplicateNames(s.tpointsList, s.buttonsList) : []
  if (names.length && !(await ask(duplicateMessage(names), '名称重复'))) return false
  await draft.save()
  return true
}

/** A clean draft is loaded afresh, so an edit made elsewhere meanwhile is not saved back stale. */
export function loadDraftFresh(draft: ExhibitConfigDraft) {
  return draft.ensureLoaded(!draft.state.dirty)
}
