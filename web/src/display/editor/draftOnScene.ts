// What the editor's draft puts on the display's scene: applied in a fixed order after each model
// load, then kept in step with every change of the draft while editor mode is on.
import { effectScope, unref, watch, type EffectScope } from 'vue'
import type { Object3D } from 'three'
import type { RenderQuality } from '../../scene'
import { degreeRule, type ExhibitConfigDraft } from '../../shared/exhibit-config'
import type { DisplayContext } from '../state'
import { applyConfigScale } from '../useExhibitNavigation'

type Loose = Record<string, unknown>

const DEFAULT_POSITION = { left: '20px', top: '30%' }

export interface DraftSceneActions {
  /** Starts editing the position of the named point (after a load that asks for it). */
  startPositionEdit(key: string): Promise<void>
  /** Ends a label drag under way. */
  endDrag(): void
}

export function createDraftOnScene(ctx: DisplayContext, actions: DraftSceneActions) {
  const { state } = ctx
  const { startPositionEdit, endDrag } = actions
  let scope: EffectScope | null = null

  const editing = () => state.editorMode
  const config = (d: ExhibitConfigDraft) => d.state.config as Loose
  const isModel = (d: ExhibitConfigDraft) => d.state.itemType === 'm3d'
  const plusOn = (d: ExhibitConfigDraft) => isModel(d) && config(d).plus === true
  const shownModel = () => unref(ctx.scene?.currentModel) as Object3D | null | undefined
  const plus = () => ctx.parts.plus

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

  return {
    applyAfterLoad,
    installWatchers,
    refreshGallery,
    dispose(): void {
      scope?.stop()
      scope = null
    },
  }
}

export type DraftOnScene = ReturnType<typeof createDraftOnScene>
