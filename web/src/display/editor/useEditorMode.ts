// The display page's editor mode: the panel's actions and position editing, joined with what the
// draft puts on the scene (draftOnScene) and the label drags (useLabelDrag). Everything here acts
// only in editor mode, except the right-button drag, which the `edit` flag also allows.
import { reactive, shallowRef } from 'vue'
import { editorReturnRoute } from '../../features/exhibitConfig/returnTarget'
import { saveDraftChecked } from '../../features/exhibitConfig/saveDraft'
import type { ExhibitConfigDraft } from '../../shared/exhibit-config'
import { showFailure, showSuccess } from '../../shared/feedback'
import type { EditorHooks } from '../editorHooks'
import { sameId, sideMenuItemOf } from '../navigation'
import type { DisplayContext } from '../state'
import { createDraftOnScene } from './draftOnScene'
import { useLabelDrag } from './useLabelDrag'

export interface EditorEnvironment {
  /** Replaces the current route (leaving). */
  replace(path: string): unknown
  /** The scene container element. */
  container(): Element | null
  now?: () => number
}

export function useEditorMode(ctx: DisplayContext, env: EditorEnvironment) {
  const { state } = ctx
  const now = env.now ?? (() => Date.now())
  const ui = reactive({ collapsed: false, seeThrough: false, dragging: '' })
  /** The draft the panel shows, once loaded. */
  const panelDraft = shallowRef<ExhibitConfigDraft | null>(null)

  const draft = (): ExhibitConfigDraft | null => (state.editorMode ? ctx.draft : null)
  const plus = () => ctx.parts.plus
  const clearFlag = () => (ui.seeThrough = false)
  const editedKey = () => {
    const p = draft()?.state.positionEditor
    return p?.active ? p.pointKey : ''
  }
  const labels = useLabelDrag(ctx, { container: () => env.container(), now, draft, editedKey, ui })
  const { endDrag } = labels
  const onScene = createDraftOnScene(ctx, { startPositionEdit, endDrag })
  const { refreshGallery } = onScene

  // Panel actions.
  async function save(): Promise<void> {
    clearFlag()
    const d = draft()
    if (!d) return
    try {
      if (await saveDraftChecked(d)) showSuccess('配置保存成功')
    } catch (error) {
      showFailure('保存失败: ', error)
    }
  }

  function leave(): void {
    clearFlag()
    void env.replace(editorReturnRoute(ctx.query.returnTo, ctx.query.lockExhibitId))
  }

  async function refreshPreview(): Promise<void> {
    if (!state.editorMode) return
    const position = state.exhibits.findIndex((e) => sameId(e.id, ctx.query.lockExhibitId))
    const entry = state.exhibits[position]
    if (!entry) return ctx.toasts.error('未找到当前锁定展品')
    clearFlag()
    endDrag()
    try {
      await ctx.parts.nav?.showExhibit({ item: sideMenuItemOf(entry), index: position, forceModelReload: entry.type === 'm3d' })
      showSuccess(entry.type === 'm3d' ? '预览与模型已刷新' : '预览已刷新')
    } catch (error) {
      showFailure('刷新预览失败: ', error)
    }
  }

  async function previewMedia(draftId: string): Promise<void> {
    const d = draft()
    if (!d) return
    const index = d.findMediaIndexByDraftId(draftId)
    if (index < 0) return ctx.toasts.warning('未找到要预览的多媒体项')
    try {
      await refreshGallery(d)
      ctx.parts.media?.openGallery(index)
    } catch (error) {
      showFailure('预览失败: ', error)
    }
  }

  async function toggleHdrDisplay(): Promise<void> {
    state.hdrDisplay = !state.hdrDisplay
    try {
      await ctx.parts.backgrounds?.syncEnvironmentBackground()
    } catch (error) {
      console.warn('[gpu_mode] 背景同步失败:', error)
    }
  }

  // Position editing.
  async function startPositionEdit(key: string): Promise<void> {
    const d = draft()
    if (!d) return
    clearFlag()
    if (state.focus.active) plus()?.exitFocus()
    state.labelsShown = true
    endDrag()
    try {
      await d.startPointPositionEdit(key)
      ui.collapsed = true
    } catch (error) {
      showFailure('进入位置编辑失败: ', error)
    }
  }

  function cancelPositionEdit(): void {
    clearFlag()
    endDrag()
    draft()?.cancelPointPositionEdit()
  }

  async function confirmPositionEdit(): Promise<void> {
    clearFlag()
    endDrag()
    const d = draft()
    if (!d) return
    try {
      const saved = await d.confirmPointPositionEdit()
      if (saved) showSuccess('标注点位置已保存')
    } catch (error) {
      showFailure('保存位置失败: ', error)
    }
  }

  function dispose(): void {
    labels.dispose()
    onScene.dispose()
  }

  const hooks: EditorHooks = {
    draftLoaded: (d) => {
      panelDraft.value = d
      onScene.installWatchers(d)
    },
    modelLoaded: (d, _scene, editPoint) => state.editorMode && onScene.applyAfterLoad(d, editPoint),
    togglePanel: () => (ui.collapsed = !ui.collapsed),
    refreshPreview: () => void refreshPreview(),
    dispose,
    labelDragSuppressedUntil: labels.suppressedUntil,
    positionEditedPoint: editedKey,
    labelClass: labels.labelClass,
    labelPointerDown: labels.labelPointerDown,
  }

  return {
    ui,
    hooks,
    panelDraft,
    save,
    leave,
    refreshPreview,
    previewMedia,
    toggleHdrDisplay,
    startPositionEdit,
    cancelPositionEdit,
    confirmPositionEdit,
    editedKey,
    /** The see-through flag follows the tabs' drag reports. */
    setSeeThrough: (on: boolean) => (ui.seeThrough = on),
  }
}

export type EditorMode = ReturnType<typeof useEditorMode>
