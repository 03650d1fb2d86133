// What the WebGL scene shows: a model from the shared loader or a Gaussian splat scene. A newer
// load wins over one still under way; after a lost context the shown model is loaded again.
import type { Object3D } from 'three'
import { markRaw } from 'vue'
import type { SplatLoadOptions } from '../displayScene'
import type { RenderGate } from '../renderGate'
import { warmObject } from '../releaseObject'
import { createShownHolders, showLoadedModel } from '../shownModel'
import type { useContactShadow } from '../useContactShadow'
import { restoreBasePose, type ModelLoader, type ModelLoadOptions } from '../useModelLoader'
import type { PlusAnimation } from '../usePlusAnimation'
import type { SplatEntry, useGaussianSplatLoader } from './useGaussianSplatLoader'
import type { ThreeCore } from './useThreeCore'
import type { PostChain } from './postChain'

export interface WebGlAssetContext {
  core: () => ThreeCore | null
  models: () => ModelLoader | null
  splats: () => ReturnType<typeof useGaussianSplatLoader> | null
  shadow: () => ReturnType<typeof useContactShadow> | null
  chain: () => PostChain | null
  contextLost: () => boolean
  // The camera's depth range as the scene started, which a model load puts back.
  lens: () => { near: number; far: number }
  clips: PlusAnimation
  gate: RenderGate
}

export function createWebGlAssets(ctx: WebGlAssetContext) {
  const shown = createShownHolders()
  const { currentModel, currentModelPath, currentAssetType } = shown
  let loadToken = 0
  // How the shown model was loaded (its animation and quality), to load it so again.
  let shownOptions: ModelLoadOptions = {}

  async function loadModel(path: string, opts: ModelLoadOptions = {}): Promise<Object3D | null> {
    const models = ctx.models()
    if (!models || !ctx.core()) throw new Error('scene is not initialised')
    const mine = ++loadToken
    const previous = currentModel.value
    const activeSplat = ctx.splats()?.currentEntry ?? null
    // The shown model stays on screen while the next one loads only when the cache can keep both;
    // otherwise the loader releases it first, so the page never holds both.
    const cached = (m: Object3D | null) => !!m && models.cache.models().includes(m)
    const wasCached = cached(previous)
    const loading = models.load(path, { ...opts, preserveMaterials: false })
    if (wasCached && !cached(previous)) currentModel.value = null
    const model = await ctx.gate.during(loading)
    const core = ctx.core()
    if (!model || mine !== loadToken || !core) return model
    shownOptions = opts
    if (activeSplat) await ctx.splats()?.disposeActive()
    if (previous && previous !== model) previous.visible = false
    restoreBasePose(model)
    const { near, far } = ctx.lens()
    core.camera.near = near
    core.camera.far = far
    core.camera.updateProjectionMatrix()
    showLoadedModel(shown, models, model, path)
    ctx.shadow()?.clearBuffers()
    ctx.clips.init(model, (opts.animConfig as never) ?? null)
    return model
  }

  async function preloadModel(path: string, opts: ModelLoadOptions = {}): Promise<Object3D | null> {
    await ctx.gate.settled()
    const models = ctx.models()
    if (!models) return null
    const model = await models.preload(path, {
      ...opts,
      preserveMaterials: false,
      protectedModels: [currentModel.value, ...(opts.protectedModels ?? [])],
    })
    const core = ctx.core()
    const composer = ctx.chain()?.composer
    if (model && model !== currentModel.value && core && composer && !ctx.contextLost())
      warmObject(core.renderer, model, core.camera, core.scene, composer.readBuffer)
    return model
  }

  async function loadGaussianSplat(path: string, opts: SplatLoadOptions = {}): Promise<Object3D | null> {
    const splats = ctx.splats()
    if (!splats || !ctx.core()) throw new Error('scene is not initialised')
    const mine = ++loadToken
    const previousEntry: SplatEntry | null = splats.currentEntry
    const entry = await splats.load(path, opts)
    if (!entry) return null
    const core = ctx.core()
    if (mine !== loadToken || !core) {
      if (entry !== splats.currentEntry) await splats.disposeEntry(entry)
      return entry.sceneObject ?? null
    }
    if (previousEntry && previousEntry !== entry) await splats.disposeEntry(previousEntry)
    const model = currentModel.value
    if (model && model !== entry.sceneObject) model.visible = false
    const object = splats.activate(entry, path, opts)
    currentModel.value = object ? markRaw(object) : null
    currentModelPath.value = path
    currentAssetType.value = 'gaussian'
    if (core.camera.far < 1000) {
      core.camera.far = 1000
      core.camera.updateProjectionMatrix()
    }
    ctx.models()?.setActivePath(null)
    ctx.shadow()?.clearBuffers()
    ctx.clips.dispose()
    return object
  }

  // The models' decoded pictures were closed once on the GPU: after a lost context the cached
  // models go and the shown one is loaded again from its file.
  function reloadShownModel(): void {
    const path = currentAssetType.value === 'model' ? currentModelPath.value : null
    const previous = currentModel.value
    ctx.models()?.releaseCached()
    if (!path || !previous) return
    currentModel.value = null
    loadModel(path, shownOptions)
      .then((model) => {
        // The exhibit's own scale, as the display set it on the model that went.
        if (!model) return
        model.scale.copy(previous.scale)
        for (const key of ['appliedConfigScale', 'zoomBaseScale']) model.userData[key] = previous.userData[key]
      })
      .catch((error) => console.error('[useThreeScene] 上下文恢复后模型加载失败:', error))
  }

  return { ...shown, loadModel, preloadModel, loadGaussianSplat, reloadShownModel }
}
