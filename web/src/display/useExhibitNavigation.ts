// Showing exhibits: the list, the one switch sequence every choice ends in, the handling of each
// item type, stepping, and loading the neighbours' models ahead. Every wait is followed by a token
// check, so of overlapping switches only the newest acts.
import type { Object3D } from 'three'
import { unref } from 'vue'
import { getExhibitConfig, getExhibits } from '../api/catalogue'
import { isInShell, toAssetUrl } from '../api/paths'
import { readFile } from '../bridge'
import { errorText } from '../shared/feedback'
import { defaultVideoConfig, normalizeVideoConfig, readExhibitDocument, type ExhibitDocument, type PlusAnimDocument } from '../shared/exhibit-config'
import {
  configExtract,
  configScaleFactor,
  entryOf,
  preloadCandidates,
  sameId,
  sideMenuItemOf,
  stepTarget,
  type ExhibitEntry,
  type SideMenuItem,
} from './navigation'
import { resetExhibitPanels } from './panels'
import { part, type DisplayContext } from './state'

export const GAUSSIAN_NOTICE = '当前版本暂不支持高斯点云展品，请升级系统并等待后续更新。'
export const DEMO_NEEDS_GPU = '该测试展品仅支持 GPU 模式，当前模式或设备未启用 WebGPU。'

export interface ShowRequest {
  item: SideMenuItem | null | undefined
  index?: number
  automated?: boolean
  forceModelReload?: boolean
}

const urlOf = async (path: string | null | undefined) => {
  if (!path) return ''
  try {
    return await toAssetUrl(path)
  } catch (error) {
    console.warn('[getSitepackList] 路径转换失败:', path, error)
    return ''
  }
}

/** Scales a model by its configuration factor, relative to the scale the loader recorded. */
export function applyConfigScale(
  model: Object3D | null | undefined,
  value: unknown,
  scene: { stopScaleTween?: () => void } | null | undefined,
): void {
  if (!model) return
  // A zoom tween still running would overwrite the scale set here on its next frame.
  scene?.stopScaleTween?.()
  const factor = configScaleFactor(value)
  const ud = model.userData as Record<string, { x: number; y: number; z: number } | number | undefined>
  const base = (ud.baseScale as { x: number; y: number; z: number } | undefined) ?? { x: model.scale.x, y: model.scale.y, z: model.scale.z }
  model.scale.set(base.x * factor, base.y * factor, base.z * factor)
  ud.appliedConfigScale = factor
  ud.zoomBaseScale = { x: model.scale.x, y: model.scale.y, z: model.scale.z }
}

export function useExhibitNavigation(ctx: DisplayContext) {
  const { state } = ctx

  async function getSitepackList(): Promise<ExhibitEntry[]> {
    const records = await getExhibits()
    console.log('[getSitepackList] 原始数据:', records)
    if (records.length) console.log('[getSitepackList] 第一条数据路径:', records[0].preview_path, records[0].model_path)
    const entries = await Promise.all(
      records.map(async (r) => entryOf(r, { preview: await urlOf(r.preview_path), model: await urlOf(r.model_path) })),
    )
    const enabled = entries.filter((e) => e.is_enabled === 1)
    console.log('[getSitepackList] 转换后:', enabled)
    state.exhibits = enabled
    state.sideMenuItems = enabled.map(sideMenuItemOf)
    state.exhibitsLoaded = true
    return enabled
  }

  const lockedPosition = () => state.exhibits.findIndex((e) => sameId(e.id, ctx.query.lockExhibitId))

  function hideCurrentModel(): void {
    const model = unref(ctx.scene?.currentModel) as Object3D | null | undefined
    if (model) model.visible = false
  }

  /** Stops an automated step's failure from stalling the loop: logged, next step armed. */
  function automatedFailure(token: number, error: unknown): void {
    console.error('[gpu_mode] 自动循环切换展品失败:', error)
    if (token === ctx.tokens.switch) part(ctx, 'loop').armNext()
  }

  async function showExhibit(request: ShowRequest): Promise<void> {
    const token = ++ctx.tokens.switch
    if (!request.automated) part(ctx, 'loop').interrupt()
    try {
      await switchTo(request, token)
    } catch (error) {
      if (!request.automated) throw error
      automatedFailure(token, error)
    }
  }

  async function switchTo({ item, index, automated = false, forceModelReload = false }: ShowRequest, token: number): Promise<void> {
    const live = () => token === ctx.tokens.switch
    const scene = ctx.scene
    const list = state.exhibits
    let position =
      typeof index === 'number' && Number.isInteger(index) && index >= 0
        ? index
        : state.editorMode
          ? lockedPosition()
          : list.findIndex((e) => e.projectName === item?.value)
    const entry = position >= 0 ? list[position] : list.find((e) => e.projectName === item?.value)
    if (!entry) return
    if (state.editorMode && !sameId(entry.id, ctx.query.lockExhibitId)) return

    // A document that cannot be read counts as an empty one.
    let doc = readExhibitDocument(null)
    const draft = ctx.draft
    if (state.editorMode && draft && sameId(entry.id, draft.state.exhibitId)) {
      await draft.ensureLoaded()
      if (!live()) return
      doc = readExhibitDocument(draft.getPlainConfig())
    } else if (entry.id !== null) {
      try {
        doc = readExhibitDocument(await getExhibitConfig(entry.id))
      } catch (error) {
        console.error('[gpu_mode] 获取展品配置失败:', error)
        if (automated) console.error('[gpu_mode] 自动循环使用空配置继续:', entry.projectName)
      }
      if (!live()) return
    }
    const extract = configExtract(doc)
    if (!live()) return

    const demoName = doc.demo_scene === 'particles' ? 'particles' : 'earth'
    if (entry.type === 'demo_test' && scene?.activeMode !== 'webgpu') {
      ctx.toasts.warning(DEMO_NEEDS_GPU)
      return
    }
    if (!live()) return

    // A clean slate for the new exhibit.
    resetExhibitPanels(ctx)
    scene?.resetForExhibitSwitch()
    state.displayMode = 'detail'
    if (position < 0) position = list.findIndex((e) => sameId(e.id, entry.id))
    state.currentIndex = position
    state.currentType = entry.type || ''
    state.videoConfig = defaultVideoConfig()
    state.title.text = entry.displayName || entry.projectName
    state.description = entry.description || ''
    state.intro.text = state.description

    state.title.visible = extract.titleNameShow
    state.intro.config = extract.introConfig
    if (entry.type === 'vd') state.videoConfig = normalizeVideoConfig(doc.video)
    state.hdrMap = extract.hdrMap
    state.hdrRotation = extract.hdrRotation

    try {
      await part(ctx, 'backgrounds').syncEnvironment({ exhibitHdrPath: extract.hdrMap, exhibitHdrRotation: extract.hdrRotation })
    } catch (error) {
      console.error('[gpu_mode] HDR环境贴图加载失败:', error)
    }
    if (!live()) return
    part(ctx, 'video').stopVideoExhibit()

    if (!(await showByType(entry, doc, extract.animConfig, forceModelReload, demoName, live))) return
    await finish(position, live)
  }

  // Answers whether the switch goes on to its finish.
  async function showByType(
    entry: ExhibitEntry,
    doc: ExhibitDocument,
    animConfig: PlusAnimDocument | null,
    forceReload: boolean,
    demoName: string,
    live: () => boolean,
  ): Promise<boolean> {
    const scene = ctx.scene
    const draft = state.editorMode ? ctx.draft : null
    switch (entry.type) {
      case 'm3d': {
        // The draft's document is read afresh: it follows the editor's changes.
        const shown = draft ? readExhibitDocument(draft.state.config) : doc
        const model = (await scene?.loadModel(entry.model, {
          readFile: (path: string) => readFile(path),
          isInShell: isInShell(),
          animConfig,
          forceReload,
          renderQuality: shown.render_quality,
        })) as Object3D | null | undefined
        if (!live()) return false
        applyConfigScale(model, shown.model?.scale, scene)
        if (draft) ctx.hooks.modelLoaded(draft, scene, ctx.query.editPoint)
        else await holdPlusContent(doc, model, live)
        return live()
      }
      case 'vd': {
        hideCurrentModel()
        const main = await urlOf(entry.video)
        const standby = state.videoConfig.mode === 'standby' ? await urlOf(state.videoConfig.standbyVideo || entry.video) : ''
        if (!live()) return false
        part(ctx, 'video').startVideoExhibit(main, standby)
        return true
      }
      case 'demo_test': {
        hideCurrentModel()
        try {
          await scene?.loadBuiltinDemoScene(demoName)
        } catch (error) {
          if (!live()) return false
          console.error('[gpu_mode] 加载测试 Demo 失败:', demoName, error)
          const message = error instanceof Error && error.message ? error.message : ''
          ctx.toasts.warning(message || '加载测试场景失败，请检查当前设备的 GPU 模式配置。')
          return false
        }
        return live()
      }
      case 'gaussian_test':
        hideCurrentModel()
        state.description = GAUSSIAN_NOTICE
        state.intro.text = GAUSSIAN_NOTICE
        console.warn('[gpu_mode] 高斯点云展品暂未开放，已跳过加载:', entry.projectName)
        ctx.toasts.warning(GAUSSIAN_NOTICE)
        return false
      default:
        hideCurrentModel()
        ctx.toasts.warning(`未识别的展品类型: ${entry.type || '空类型'}`)
        return true
    }
  }

  // Plus mode content: points, buttons and the gallery of the document.
  async function holdPlusContent(doc: ExhibitDocument, model: Object3D | null | undefined, live: () => boolean): Promise<void> {
    const plus = part(ctx, 'plus')
    if (doc.plus === true) {
      plus.buildAnnotatedPoints(doc.plus_tpoints, model)
      plus.setPlusButtons(doc.buttons, doc.buttonsPosition)
    }
    if (doc.im?.length) await part(ctx, 'media').setGallery(doc.im, live)
  }

  async function finish(position: number, live: () => boolean): Promise<void> {
    if (!live()) return
    await ctx.tick()
    if (!live()) return
    ctx.scene?.resize()
    ctx.parts.plus?.projectAnnotatedPoints()
    try {
      await part(ctx, 'backgrounds').pushBackgroundMedia()
    } catch (error) {
      console.error('[gpu_mode] 选中展品后背景同步失败:', error)
    }
    if (!live()) return
    ctx.parts.publish?.()
    if (!live()) return
    if (!state.editorMode && position >= 0) void preloadNeighbours(position)
    if (live()) part(ctx, 'loop').armNext()
  }

  async function preloadNeighbours(position: number): Promise<void> {
    const scene = ctx.scene
    if (!scene) return
    const round = ++ctx.tokens.preload
    const shown = (unref(scene.currentModelPath) as string | null | undefined) ?? null
    // Nearer neighbours come first and are kept: a later one that does not fit the scene's model
    // budget beside them is not kept.
    const kept: Object3D[] = []
    for (const entry of preloadCandidates(state.exhibits, position, shown)) {
      if (round !== ctx.tokens.preload) return
      try {
        const model = (await scene.preloadModel(entry.model, {
          readFile: (path: string) => readFile(path),
          isInShell: isInShell(),
          protectedModels: [...kept],
        })) as Object3D | null
        if (model) kept.push(model)
      } catch (error) {
        console.warn('[gpu_mode] 模型预热失败:', entry.projectName, errorText(error))
      }
    }
  }

  function stepExhibit(step: number): Promise<void> {
    const n = state.exhibits.length
    if (!n) return Promise.resolve()
    const target = stepTarget(state.currentIndex, step, n)
    return showExhibit({ item: sideMenuItemOf(state.exhibits[target]), index: target })
  }

  return { getSitepackList, showExhibit, stepExhibit, preloadNeighbours, hideCurrentModel }
}

export type ExhibitNavigation = ReturnType<typeof useExhibitNavigation>
