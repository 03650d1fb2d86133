// The draft's hotspot and button rows, and the on-screen position editor of one hotspot, whose
// confirmed position is stored at once and counted as saved.
import { saveTpointScreenPos } from '../../api/catalogue'
import type { TpointRow } from './config'
import { freeLabel, idlePositionEditor, tpointKey, tpointRowOf, type DraftState } from './draftRows'
import { clampScreenPos, isPlainObject, setOwn, type Plain } from './values'

/** What the row editing needs of the store: its state, what counts as saved, and its saving steps. */
export interface DraftCore {
  state: DraftState
  exhibitId: number
  saved: { baseline: string; pointKeys: Set<string> }
  nextTpointId: () => string
  quietly: <T>(change: () => T) => T
  recomputeDirty: () => void
  getPlainConfig: () => Plain
  ensureLoaded: () => Promise<DraftState>
  save: () => Promise<Plain>
}

export function draftPoints(core: DraftCore) {
  const { state, exhibitId, saved, quietly, recomputeDirty, getPlainConfig } = core

  function addTpoint(): void {
    if (state.itemType !== 'm3d') return
    const rows = state.tpointsList
    const key = freeLabel(new Set(rows.map((r) => r.key)), rows.length + 1, tpointKey)
    state.activeTab = 'tpoints'
    const row = tpointRowOf(key, { name: `标注点${rows.length + 1}`, labelFontSize: 13, screenPos: { x: 0.5, y: 0.3 } }, core.nextTpointId())
    rows.push(row)
    ensureTpointExpanded(row._draftId)
  }

  function removeTpoint(index: number): void {
    const row = state.tpointsList[index]
    if (!row) return
    if (state.positionEditor.active && state.positionEditor.pointKey === row.key) cancelPointPositionEdit()
    state.tpointsList.splice(index, 1)
    state.expandedTpointRowKeys = state.expandedTpointRowKeys.filter((id) => id !== row._draftId)
  }

  function addButton(): void {
    if (state.itemType !== 'm3d') return
    state.activeTab = 'buttons'
    const rows = state.buttonsList
    const label = freeLabel(new Set(rows.map((r) => r.label)), rows.length + 1, (n) => `按钮${n}`)
    rows.push({ label, video: '', mode: 'once', videoPos: { y: '0px' } })
  }

  function removeButton(index: number): void {
    if (index >= 0 && index < state.buttonsList.length) state.buttonsList.splice(index, 1)
  }

  const getTpoint = (key: string) => state.tpointsList.find((r) => r.key === key) ?? null

  function setExpandedTpointRows(ids: string[]): void {
    state.expandedTpointRowKeys = [...new Set((ids ?? []).filter(Boolean))]
  }

  function ensureTpointExpanded(id: string): void {
    if (id && !state.expandedTpointRowKeys.includes(id)) state.expandedTpointRowKeys.push(id)
  }

  function updatePointScreenPos(key: string, x: unknown, y: unknown): void {
    const row = getTpoint(key)
    if (row) row.screenPos = { x: clampScreenPos(x), y: clampScreenPos(y) }
  }

  async function startPointPositionEdit(key: string): Promise<TpointRow> {
    await core.ensureLoaded()
    if (state.positionEditor.active && state.positionEditor.pointKey !== key) cancelPointPositionEdit()
    const row = getTpoint(key)
    if (!row) throw new Error('未找到对应的标注点')
    if (!saved.pointKeys.has(key)) await core.save()
    const pos = row.screenPos as { x: number; y: number }
    quietly(() => {
      state.positionEditor = { active: true, pointKey: key, saving: false, originalPosition: { x: pos.x, y: pos.y } }
    })
    return row
  }

  function cancelPointPositionEdit(): void {
    const { pointKey, originalPosition } = state.positionEditor
    if (pointKey && originalPosition) quietly(() => updatePointScreenPos(pointKey, originalPosition.x, originalPosition.y))
    state.positionEditor = idlePositionEditor()
    recomputeDirty()
  }

  async function confirmPointPositionEdit(): Promise<{ pointKey: string; x: number; y: number } | null> {
    const key = state.positionEditor.pointKey
    const row = state.positionEditor.active && key ? getTpoint(key) : null
    if (!row) return null
    const pos = row.screenPos as { x: unknown; y: unknown }
    const x = clampScreenPos(pos.x)
    const y = clampScreenPos(pos.y)
    row.screenPos = { x, y }
    state.positionEditor.saving = true
    try {
      await saveTpointScreenPos(exhibitId, key, x, y)
      saved.pointKeys.add(key)
      let doc: Plain
      try {
        doc = saved.baseline ? JSON.parse(saved.baseline) : getPlainConfig()
      } catch {
        doc = getPlainConfig() as Plain
      }
      if (!isPlainObject(doc.plus_tpoints)) doc.plus_tpoints = {}
      const points = doc.plus_tpoints as Plain
      if (!isPlainObject(points[key])) setOwn(points, key, {})
      ;(points[key] as Plain).screenPos = { x, y }
      saved.baseline = JSON.stringify(doc)
      state.positionEditor = idlePositionEditor()
      recomputeDirty()
      return { pointKey: key, x, y }
    } finally {
      state.positionEditor.saving = false
    }
  }

  return {
    addTpoint,
    removeTpoint,
    addButton,
    removeButton,
    getTpoint,
    setExpandedTpointRows,
    ensureTpointExpanded,
    updatePointScreenPos,
    startPointPositionEdit,
    cancelPointPositionEdit,
    confirmPointPositionEdit,
  }
}
