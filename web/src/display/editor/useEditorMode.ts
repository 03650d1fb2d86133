// The display page's editor mode: the draft applied to the scene after each model load and on
// every change, the panel's actions, position editing and the label drags. Everything here acts
// only in editor mode, except the right-button drag, which the `edit` flag also allows.
import { effectScope, reactive, shallowRef, unref, watch, type EffectScope } from 'vue'
import type { Object3D } from 'three'
import type { RenderQuality } from '../../scene'
import { editorReturnRoute } from '../../features/exhibitConfig/returnTarget'
import { saveDraftChecked } from '../../features/exhibitConfig/saveDraft'
import { degreeRule, type ExhibitConfigDraft } from '../../shared/exhibit-config'
import { showFailure, showSuccess } from '../../shared/feedback'
import type { EditorHooks } from '../editorHooks'
import { sameId, sideMenuItemOf } from '../navigation'
import type { AnnotatedPoint } from '../plus/points'
import type { DisplayContext } from '../state'
import { applyConfigScale } from '../useExhibitNavigation'
import { LABEL_CLICK_SUPPRESS_MS, fourDecimals, measureBox, movedPosition, pointerPosition, type Box } from './labelDrag'

type Loose = Record<string, unknown>

export interface EditorEnvironment {
  /** Replaces the current route (leaving). */
  replace(path: string): unknown
  /** The scene container element. */
  container(): Element | null
  now?: () => number
}

interface LabelDrag {
  pointKey: string
  button: number
  startX: number
  startY: number
  startScreenX: number
  startScreenY: number
  moved: boolean
}

const DEFAULT_POSITION = { left: '20px', top: '30%' }

export function useEditorMode(ctx: DisplayContext, env: EditorEnvironment) {
  const { state } = ctx
  const now = env.now ?? (() => Date.now())
  const ui = reactive({ collapsed: false, seeThrough: false, dragging: '' })
  let drag: LabelDrag | null = null
  let suppressUntil = 0
  let scope: EffectScope | null = null
  /** The draft the panel shows, once loaded. */
  const panelDraft = shallowRef<ExhibitConfigDraft | null>(null)

  const editing = () => state.editorMode
  const draft = (): ExhibitConfigDraft | null => (state.editorMode ? ctx.draft : null)
  const config = (d: ExhibitConfigDraft) => d.state.config as Loose
  const isModel = (d: ExhibitConfigDraft) => d.state.itemType === 'm3d'
  const plusOn = (d: ExhibitConfigDraft) => isModel(d) && config(d).plus === true
  const shownModel = () => unref(ctx.scene?.currentModel) as Object3D | null | undefined
  const plus = () => ctx.parts.plus
  const clearFlag = () => (ui.seeThrough = false)

  // What the draft puts on the scene.
  function rebuildPoints(d: ExhibitConfigDraft): void {
    const model = shownModel()
    if (plusOn(d) && model) plus()?.buildAnnotatedPoints(d.state.tpointsList, model, { useSourceRefs: true })
    else plus()?.clearAnnotatedPoints()
  }

  function rebuildButtons(d: ExhibitConfigDraft): void {
    if (plusOn(d)) plus()?.setPlusButtons(d.state.buttonsList, config(d).buttonsPosition ?? DEFAULT_POSITION)
    else state.plusButtons = []
  }

  async function refreshGallery(d: ExhibitConfigDraft): Promise<void> {
    const media = ctx.parts.media
    if (!media) return
    const index = state.gallery.index
    await media.setGallery(config(d).im)
    const n = state.gallery.items.length
    state.gallery.index = n ? Math.min(index, n - 1) : 0
  }

  function syncEnvironment(path: unknown, rotation: unknown, failure: string): void {
    const backgrounds = ctx.parts.backgrounds
    if (!backgrounds) return
    backgrounds
      .syncEnvironment({ exhibitHdrPath: typeof path === 'string' ? path : undefined, exhibitHdrRotation: degreeRule(rotation) })
      .catch((error) => console.error(failure, error))
  }

  /** After the locked exhibit's model loaded: the draft in its fixed order. */
  function applyAfterLoad(d: ExhibitConfigDraft, editPoint: string): void {
    const c = config(d)
    state.title.visible = !!c.title_name
    state.intro.config = (c.intro ?? null) as Loose | null
    if (isModel(d)) {
      ctx.scene?.applyRenderQuality(c.render_quality as RenderQuality)
      ctx.scene?.setEnvironmentRotation(degreeRule(c.hdr_rotation))
    }
    applyConfigScale(shownModel(), (c.model as Loose | undefined)?.scale, ctx.scene)
    rebuildPoints(d)
    rebuildButtons(d)
    void refreshGallery(d).catch((error) => console.warn('[gpu_mode] 编辑态多媒体刷新失败:', error))
    if (editPoint.trim() && !d.state.positionEditor.active) void startPositionEdit(editPoint)
  }

  function installWatchers(d: ExhibitConfigDraft): void {
    scope?.stop()
    scope = effectScope(true)
    scope.run(() => {
      const on = <T>(source: () => T, act: (value: T) => void, deep = false) => watch(source, (value) => editing() && act(value), { deep })
      on(
        () => config(d).title_name,
        (v) => (state.title.visible = !!v),
      )
      on(
        () => config(d).intro,
        (v) => (state.intro.config = (v ?? null) as Loose | null),
        true,
      )
      on(
        () => config(d).hdrmap,
        (v) => isModel(d) && v && syncEnvironment(v, config(d).hdr_rotation, '[gpu_mode] 编辑态 HDR 环境贴图加载失败:'),
      )
      on(
        () => config(d).hdr_rotation,
        (v) => isModel(d) && syncEnvironment(config(d).hdrmap, v, '[gpu_mode] 编辑态 HDR 旋转同步失败:'),
      )
      on(
        () => config(d).render_quality,
        (v) => isModel(d) && ctx.scene?.applyRenderQuality(v as RenderQuality),
        true,
      )
      on(
        () => (config(d).model as Loose | undefined)?.scale,
        (v) => shownModel() && applyConfigScale(shownModel(), v, ctx.scene),
      )
      on(
        () => config(d).im,
        () => void refreshGallery(d).catch((e) => console.warn('[gpu_mode] 编辑态多媒体刷新失败:', e)),
        true,
      )
      on(
        () => config(d).plus,
        (v) => {
          if (!isModel(d) || v !== true) {
            plus()?.clearAnnotatedPoints()
            state.plusButtons = []
            if (isModel(d) && d.state.positionEditor.active) {
              endDrag()
              d.cancelPointPositionEdit()
            }
            return
          }
          rebuildPoints(d)
          rebuildButtons(d)
        },
      )
      on(
        () => [
          d.state.buttonsList.map((b) => [b.label, b.video, b.mode, b.videoPos?.y]),
          (config(d).buttonsPosition as Loose | undefined)?.left,
          (config(d).buttonsPosition as Loose | undefined)?.top,
        ],
        () => rebuildButtons(d),
      )
      on(
        () =>
          d.state.tpointsList.map((r) => {
            const pos = (r.screenPos ?? {}) as Loose
            const video = (r.videoPos ?? {}) as Loose
            return [r.key, r.name, r.labelFontSize, r.info, pos.x, pos.y, r.damping, r.focusScale, r.video, r.audio, r.audioMode, video.y, r.text]
          }),
        () => plusOn(d) && shownModel() && rebuildPoints(d),
      )
    })
  }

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

  const editedKey = () => {
    const p = draft()?.state.positionEditor
    return p?.active ? p.pointKey : ''
  }

  // Label drags.
  function box(): Box | null {
    const rect = (el: Element | null | undefined) => (el ? el.getBoundingClientRect() : null)
    const canvas = ctx.scene?.canvas as Element | null | undefined
    const win = typeof window === 'undefined' ? null : { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight }
    return measureBox(rect(env.container()), rect(canvas), win)
  }

  const pointOf = (key: string) => state.annotatedPoints.find((p) => p.id === key) as AnnotatedPoint | undefined

  function onMove(e: PointerEvent | MouseEvent): void {
    if (!drag) return
    const dx = e.clientX - drag.startX
    const dy = e.clientY - drag.startY
    if (dx || dy) drag.moved = true
    if (drag.button === 0) {
      const b = box()
      if (!b) return
      const p = movedPosition({ x: drag.startScreenX, y: drag.startScreenY }, { dx, dy }, b)
      draft()?.updatePointScreenPos(drag.pointKey, p.x, p.y)
    } else {
      const p = pointerPosition({ x: e.clientX, y: e.clientY }, box())
      const point = pointOf(drag.pointKey)
      if (point) Object.assign(point.screenPos, p)
    }
  }

  function onUp(): void {
    if (!drag) return
    const ended = drag
    endDrag()
    if (ended.moved) suppressUntil = now() + LABEL_CLICK_SUPPRESS_MS
    if (ended.button === 2) {
      const point = pointOf(ended.pointKey)
      if (point) console.log(`[Edit] ${point.name || point.id} screenPos:`, fourDecimals(point.screenPos))
    }
  }

  const blockMenu = (e: Event) => e.preventDefault()

  function endDrag(): void {
    if (!drag) return
    drag = null
    ui.dragging = ''
    window.removeEventListener('pointermove', onMove)
    window.removeEventListener('pointerup', onUp)
    window.removeEventListener('pointercancel', onUp)
    // The context menu of a right release comes after it.
    setTimeout(() => window.removeEventListener('contextmenu', blockMenu), 0)
  }

  function beginDrag(key: string, e: PointerEvent, start: { x: number; y: number }): void {
    endDrag()
    drag = { pointKey: key, button: e.button, startX: e.clientX, startY: e.clientY, startScreenX: start.x, startScreenY: start.y, moved: false }
    ui.dragging = key
    e.preventDefault()
    e.stopPropagation()
    window.addEventListener('pointermove', onMove)
    window.addEventListener('pointerup', onUp)
    window.addEventListener('pointercancel', onUp)
    if (e.button === 2) window.addEventListener('contextmenu', blockMenu)
  }

  function labelPointerDown(key: string, e: PointerEvent): void {
    if (e.button === 0 && state.editorMode && key && key === editedKey()) {
      const row = draft()?.getTpoint(key)
      const pos = (row?.screenPos ?? {}) as { x?: unknown; y?: unknown }
      beginDrag(key, e, { x: Number(pos.x) || 0.5, y: Number(pos.y) || 0.5 })
    } else if (e.button === 2 && (state.editorMode || ctx.query.edit)) {
      const point = pointOf(key)
      if (point) beginDrag(key, e, point.screenPos)
    }
  }

  function labelClass(key: string): string {
    if (!state.editorMode) return ''
    const classes = ['editor-label']
    if (key === editedKey()) classes.push('is-position-edit')
    if (key === ui.dragging) classes.push('is-dragging')
    return classes.join(' ')
  }

  function dispose(): void {
    endDrag()
    window.removeEventListener('contextmenu', blockMenu)
    scope?.stop()
    scope = null
  }

  const hooks: EditorHooks = {
    draftLoaded: (d) => {
      panelDraft.value = d
      installWatchers(d)
    },
    modelLoaded: (d, _scene, editPoint) => state.editorMode && applyAfterLoad(d, editPoint),
    togglePanel: () => (ui.collapsed = !ui.collapsed),
    refreshPreview: () => void refreshPreview(),
    dispose,
    labelDragSuppressedUntil: () => suppressUntil,
    positionEditedPoint: editedKey,
    labelClass,
    labelPointerDown,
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
