// What the WebGPU scene shows: a model from the shared loader, prepared for this renderer, or a
// built-in demo scene. A newer load or an exhibit switch wins over one still under way.
import type { Object3D, PerspectiveCamera, WebGPURenderer } from 'three/webgpu'
import type { DemoLoadOptions, DemoPresentation } from '../displayScene'
import type { FakeProjection } from '../fakeProjection'
import { HOME_CAMERA } from '../homeCamera'
import type { RenderGate } from '../renderGate'
import type { RenderQuality } from '../renderQuality'
import { createShownHolders, showLoadedModel } from '../shownModel'
import { restoreBasePose, type ModelLoader, type ModelLoadOptions } from '../useModelLoader'
import type { PlusAnimation } from '../usePlusAnimation'
import { defaultDemoPresentation } from './builtDemo'
import type { DemoSceneManager } from './demoScenes'
import { prepareLoadedMaterials } from './materials'

export interface WebGpuAssetContext {
  renderer: () => WebGPURenderer | null
  camera: () => PerspectiveCamera | null
  models: () => ModelLoader | null
  demos: () => DemoSceneManager | null
  projection: () => FakeProjection | null
  clips: PlusAnimation
  gate: RenderGate
  disposed: () => boolean
  applyRenderQuality: (set?: RenderQuality) => RenderQuality
  fitBackground: () => void
}

export function createWebGpuAssets(ctx: WebGpuAssetContext) {
  const shown = createShownHolders()
  const { currentModel, currentModelPath, currentAssetType } = shown
  let presentation: DemoPresentation | null = null
  let loadToken = 0

  function emptyHolders(): void {
    currentModel.value = null
    currentModelPath.value = null
  }

  function homeLens(): void {
    const camera = ctx.camera()
    if (!camera) return
    camera.fov = HOME_CAMERA.fov
    camera.near = HOME_CAMERA.near
    camera.far = HOME_CAMERA.far
    camera.updateProjectionMatrix()
  }

  async function loadModel(path: string, opts: ModelLoadOptions = {}): Promise<Object3D | null> {
    const models = ctx.models()
    if (!models || !ctx.renderer()) throw new Error('scene is not initialised')
    clearBuiltinDemoScene()
    const mine = ++loadToken
    const previous = currentModel.value
    const model = await ctx.gate.during(models.load(path, { ...opts, preserveMaterials: true, protectedModels: [previous] }))
    const renderer = ctx.renderer()
    if (!model || mine !== loadToken || ctx.disposed() || !renderer) return model
    if (previous && previous !== model) previous.visible = false
    restoreBasePose(model)
    prepareLoadedMaterials(model, renderer.getMaxAnisotropy?.() || 1)
    homeLens()
    showLoadedModel(shown, models, model, path)
    ctx.clips.init(model, (opts.animConfig as never) ?? null)
    ctx.applyRenderQuality(opts.renderQuality)
    ctx.projection()?.update(true)
    return model
  }

  async function preloadModel(path: string, opts: ModelLoadOptions = {}): Promise<Object3D | null> {
    await ctx.gate.settled()
    const models = ctx.models()
    if (!models) return null
    return models.preload(path, { ...opts, preserveMaterials: true, protectedModels: [currentModel.value, ...(opts.protectedModels ?? [])] })
  }

  async function loadBuiltinDemoScene(name: string, opts: DemoLoadOptions = {}) {
    const manager = ctx.demos()
    if (!manager) throw new Error('Builtin demo manager unavailable')
    const mine = ++loadToken
    if (currentModel.value) currentModel.value.visible = false
    ctx.clips.dispose()
    ctx.models()?.setActivePath(null)
    emptyHolders()
    const result = await manager.load(name)
    // A model load or exhibit switch that came meanwhile wins: this demo is taken away again.
    if (!result || mine !== loadToken || ctx.disposed()) {
      if (result && manager.activeGroup === result.group) manager.clear()
      return result
    }
    presentation = { ...defaultDemoPresentation, ...(result.presentation ?? {}) }
    currentAssetType.value = 'demo'
    ctx.projection()?.hide()
    ctx.applyRenderQuality(opts.renderQuality)
    ctx.fitBackground()
    return { sceneKey: result.sceneKey, group: result.group, presentation }
  }

  function clearBuiltinDemoScene(): null {
    const manager = ctx.demos()
    if (!manager) return null
    manager.clear()
    presentation = null
    if (currentAssetType.value === 'demo') {
      currentAssetType.value = 'none'
      emptyHolders()
    }
    homeLens()
    ctx.applyRenderQuality()
    ctx.fitBackground()
    return null
  }

  return {
    currentModel,
    currentModelPath,
    currentAssetType,
    loadModel,
    preloadModel,
    loadBuiltinDemoScene,
    clearBuiltinDemoScene,
    homeLens,
    demoActive: () => currentAssetType.value === 'demo' && presentation !== null,
    // Loads still under way are dropped when they end.
    dispose(): void {
      loadToken++
      emptyHolders()
      currentAssetType.value = 'none'
      presentation = null
    },
    get presentation() {
      return presentation
    },
  }
}

export type WebGpuAssets = ReturnType<typeof createWebGpuAssets>
