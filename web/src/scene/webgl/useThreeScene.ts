// The WebGL display scene: core, post-processing chain, contact shadow, orbit camera, loaders,
// assembly clips and the frame loop.
import {
  Color,
  HalfFloatType,
  LinearFilter,
  RGBAFormat,
  Vector2,
  WebGLRenderTarget,
  type Object3D,
  type Texture,
} from 'three'
import { EffectComposer } from 'three/examples/jsm/postprocessing/EffectComposer.js'
import { OutputPass } from 'three/examples/jsm/postprocessing/OutputPass.js'
import { RenderPass } from 'three/examples/jsm/postprocessing/RenderPass.js'
import { SAOPass } from 'three/examples/jsm/postprocessing/SAOPass.js'
import { SavePass } from 'three/examples/jsm/postprocessing/SavePass.js'
import { ShaderPass } from 'three/examples/jsm/postprocessing/ShaderPass.js'
import { UnrealBloomPass } from 'three/examples/jsm/postprocessing/UnrealBloomPass.js'
import { markRaw, shallowRef } from 'vue'
import { AlphaRestoreShader } from './AlphaRestoreShader'
import {
  implementsDisplayScene,
  type AssetType,
  type BackgroundMedia,
  type DemoLoadOptions,
  type DemoLoadResult,
  type SceneCanvasRef,
  type SceneHandles,
} from '../displayScene'
import { DEFAULT_ENVIRONMENT_PATH, clampEnvironmentRotation } from '../environmentPaths'
import type { EnvironmentSources } from '../environmentResolver'
import type { CameraSettings } from '../orbitMath'
import { createRenderGate } from '../renderGate'
import { createDefaultRenderQuality, normalizeRenderPixelRatio, type RenderQuality } from '../renderQuality'
import { HOME_CAMERA } from '../homeCamera'
import { useContactShadow } from '../useContactShadow'
import { useGaussianSplatLoader, type SplatEntry, type SplatLoadOptions, type SplatTransform } from './useGaussianSplatLoader'
import { restoreBasePose, useModelLoader, type ModelLoadOptions } from '../useModelLoader'
import { warmObject } from '../releaseObject'
import { useOrbitCameraControl, type ZoomTimerHooks } from '../useOrbitCameraControl'
import { usePlusAnimation } from '../usePlusAnimation'
import { sceneControls } from '../sceneControls'
import { useThreeCore, type ThreeCore } from './useThreeCore'

export interface ThreeSceneOptions {
  renderPixelRatio?: unknown
  showEnvironmentBackground?: boolean
  cameraSettings?: Partial<CameraSettings> | null
}

export type { AssetType } from '../displayScene'

export function useThreeScene(canvasRef: SceneCanvasRef, options: ThreeSceneOptions = {}) {
  const currentModel = shallowRef<Object3D | null>(null)
  const currentModelPath = shallowRef<string | null>(null)
  const currentAssetType = shallowRef<AssetType>('none')
  let environmentRotation = 0
  let pixelRatio = normalizeRenderPixelRatio(options.renderPixelRatio, 1)
  let showBackground = options.showEnvironmentBackground === true
  let loadToken = 0
  let recorded: { near: number; far: number } = { near: HOME_CAMERA.near, far: HOME_CAMERA.far }
  let core: ThreeCore | null = null
  let composer: EffectComposer | null = null
  let bloomPass: UnrealBloomPass | null = null
  let saoPass: SAOPass | null = null
  let alphaCache: WebGLRenderTarget | null = null
  let mainTarget: WebGLRenderTarget | null = null
  let orbit: ReturnType<typeof useOrbitCameraControl> | null = null
  let shadow: ReturnType<typeof useContactShadow> | null = null
  let models: ReturnType<typeof useModelLoader> | null = null
  let splats: ReturnType<typeof useGaussianSplatLoader> | null = null
  const clips = usePlusAnimation()
  const zoomHooks: ZoomTimerHooks = {}
  const common = sceneControls(clips, () => orbit)
  let frame = 0
  let last = 0
  let running = false
  let contextLost = false
  // How the shown model was loaded (its animation and quality), to load it so again.
  let shownOptions: ModelLoadOptions = {}
  const contextListeners: [string, EventListener][] = []
  const gate = createRenderGate()
  const requestFrame = () => gate.request()
  // The environment map the last environment call left shown.
  let shownEnvironment: Texture | null | undefined
  // Kept only to answer with: this path draws no quality set.
  let quality: RenderQuality = createDefaultRenderQuality()

  function canvas(): HTMLCanvasElement {
    if (!canvasRef.value) throw new Error('canvas is not mounted')
    return canvasRef.value
  }

  function buildChain(): void {
    const c = core!
    const { width, height } = c.resize()
    c.renderer.autoClear = false
    const params = { minFilter: LinearFilter, magFilter: LinearFilter, format: RGBAFormat, type: HalfFloatType }
    mainTarget = new WebGLRenderTarget(width * pixelRatio, height * pixelRatio, { ...params, samples: 4 })
    alphaCache = new WebGLRenderTarget(width * pixelRatio, height * pixelRatio, params)
    composer = markRaw(new EffectComposer(c.renderer, mainTarget))
    composer.addPass(new RenderPass(c.scene, c.camera, null, new Color(0x000000), 0))
    composer.addPass(new SavePass(alphaCache))
    bloomPass = markRaw(new UnrealBloomPass(new Vector2(width, height), 0.4, 0.9, 2))
    composer.addPass(bloomPass)
    saoPass = markRaw(new SAOPass(c.scene, c.camera, new Vector2(width, height)))
    Object.assign(saoPass.params, {
      saoBias: 0.04,
      saoIntensity: 0.3,
      saoScale: 18,
      saoKernelRadius: 22,
      saoBlur: true,
      saoBlurRadius: 2,
      saoBlurStdDev: 2,
      saoBlurDepthCutoff: 0.02,
      saoMinResolution: 0,
    })
    composer.addPass(saoPass)
    const restore = new ShaderPass(AlphaRestoreShader)
    restore.uniforms.tAlphaCache.value = alphaCache.texture
    composer.addPass(restore)
    composer.addPass(new OutputPass())
    resizeChain(width, height)
  }

  function resizeChain(width: number, height: number): void {
    if (!composer || !core) return
    composer.setPixelRatio(core.renderer.getPixelRatio())
    composer.setSize(width, height)
    alphaCache?.setSize(width * pixelRatio, height * pixelRatio)
    bloomPass?.setSize(width, height)
    saoPass?.setSize(width, height)
  }

  function resize(): void {
    if (!core) return
    const { width, height } = core.resize()
    resizeChain(width, height)
    gate.request()
  }
  const onWindowResize = () => resize()

  function tick(now: number): void {
    if (!running) return
    frame = requestAnimationFrame(tick)
    const dt = Math.min(0.1, Math.max(0, (now - last) / 1000))
    last = now
    if (contextLost || !core) return
    // While a model loads the loop keeps time and the camera, and draws only when asked.
    const draw = gate.shouldRender(now)
    clips.update(dt)
    if (draw) {
      if (currentAssetType.value !== 'gaussian') shadow?.renderShadow()
      core.renderer.setRenderTarget(null)
      core.renderer.clear(true, true, false)
    }
    orbit?.update(dt)
    common.runFrameCallbacks(dt)
    if (!draw) return
    if (currentAssetType.value === 'gaussian') splats?.render()
    else composer?.render(dt)
  }

  function watchContext(el: HTMLCanvasElement): void {
    const lost: EventListener = (e) => {
      e.preventDefault()
      contextLost = true
      console.error('[useThreeScene] WebGL 上下文丢失，等待恢复')
    }
    const restored: EventListener = () => {
      contextLost = false
      console.warn('[useThreeScene] WebGL 上下文已恢复，重新应用环境')
      resize()
      shadow?.clearBuffers()
      core?.setEnvironmentSources({}, { reload: true }).catch((error) => console.error('[useThreeScene] 上下文恢复后环境加载失败:', error))
      reloadShownModel()
    }
    el.addEventListener('webglcontextlost', lost)
    el.addEventListener('webglcontextrestored', restored)
    contextListeners.push(['webglcontextlost', lost], ['webglcontextrestored', restored])
    // The visitor's hand on the model is drawn even while the next model loads.
    for (const type of ['pointermove', 'wheel']) {
      el.addEventListener(type, requestFrame, { passive: true })
      contextListeners.push([type, requestFrame])
    }
  }

  // The models' decoded pictures were closed once on the GPU: after a lost context the cached
  // models go and the shown one is loaded again from its file.
  function reloadShownModel(): void {
    const path = currentAssetType.value === 'model' ? currentModelPath.value : null
    const shown = currentModel.value
    models?.releaseCached()
    if (!path || !shown) return
    currentModel.value = null
    loadModel(path, shownOptions)
      .then((model) => {
        // The exhibit's own scale, as the display set it on the model that went.
        if (!model) return
        model.scale.copy(shown.scale)
        for (const key of ['appliedConfigScale', 'zoomBaseScale']) model.userData[key] = shown.userData[key]
      })
      .catch((error) => console.error('[useThreeScene] 上下文恢复后模型加载失败:', error))
  }

  async function init(environmentPath: string = DEFAULT_ENVIRONMENT_PATH): Promise<SceneHandles> {
    const el = canvas()
    core = useThreeCore(el, { renderPixelRatio: pixelRatio, showEnvironmentBackground: showBackground })
    markRaw(core.renderer)
    markRaw(core.scene)
    markRaw(core.camera)
    watchContext(el)
    recorded = { near: core.camera.near, far: core.camera.far }
    try {
      await core.loadEnvironmentMap(environmentPath)
      core.setEnvironmentRotation(environmentRotation)
    } catch (error) {
      console.warn('[useThreeScene] 环境贴图加载失败，使用默认灯光:', error)
    }
    if (!core) throw new Error('scene disposed during init')
    shadow = useContactShadow(core.scene, core.renderer)
    shadow.init({ enabled: true })
    buildChain()
    orbit = useOrbitCameraControl(core.camera, core.renderer, options.cameraSettings)
    orbit.init()
    orbit.initZoomControl(currentModel, zoomHooks)
    orbit.setAutoRotateSuppressed(common.autoRotateSuppressed)
    const renderer = core.renderer
    models = useModelLoader(core.scene, {
      uploadTexture: (texture) => {
        if (contextLost) return false
        renderer.initTexture(texture)
      },
    })
    splats = useGaussianSplatLoader({ renderer: core.renderer, camera: core.camera, rootElement: el.parentElement ?? el })
    running = true
    last = performance.now()
    frame = requestAnimationFrame(tick)
    window.addEventListener('resize', onWindowResize)
    return { scene: core.scene, camera: core.camera, renderer: core.renderer, controls: orbit.controls }
  }

  async function loadModel(path: string, opts: ModelLoadOptions = {}): Promise<Object3D | null> {
    if (!models || !core) throw new Error('scene is not initialised')
    const mine = ++loadToken
    const previous = currentModel.value
    const activeSplat = splats?.currentEntry ?? null
    const model = await gate.during(models.load(path, { ...opts, preserveMaterials: false, protectedModels: [previous] }))
    if (!model || mine !== loadToken || !core) return model
    shownOptions = opts
    if (activeSplat) await splats?.disposeActive()
    if (previous && previous !== model) previous.visible = false
    restoreBasePose(model)
    core.camera.near = recorded.near
    core.camera.far = recorded.far
    core.camera.updateProjectionMatrix()
    model.visible = true
    currentModel.value = markRaw(model)
    currentModelPath.value = path || null
    currentAssetType.value = 'model'
    models.setActivePath(path)
    models.trimCache({ protectedModels: [model] })
    shadow?.clearBuffers()
    clips.init(model, (opts.animConfig as never) ?? null)
    return model
  }

  async function preloadModel(path: string, opts: ModelLoadOptions = {}): Promise<Object3D | null> {
    if (!models) return null
    const model = await models.preload(path, { ...opts, preserveMaterials: false, protectedModels: [currentModel.value, ...(opts.protectedModels ?? [])] })
    if (model && model !== currentModel.value && core && composer && !contextLost)
      warmObject(core.renderer, model, core.camera, core.scene, composer.readBuffer)
    return model
  }

  async function loadGaussianSplat(path: string, opts: SplatLoadOptions = {}): Promise<Object3D | null> {
    if (!splats || !core) throw new Error('scene is not initialised')
    const mine = ++loadToken
    const previousEntry: SplatEntry | null = splats.currentEntry
    const entry = await splats.load(path, opts)
    if (!entry) return null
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
    models?.setActivePath(null)
    shadow?.clearBuffers()
    clips.dispose()
    return object
  }

  function resetForExhibitSwitch(): void {
    if (!core) return
    core.camera.near = recorded.near
    core.camera.far = recorded.far
    core.camera.position.set(...HOME_CAMERA.position)
    core.camera.updateProjectionMatrix()
    orbit?.controls?.target.set(...HOME_CAMERA.target)
    orbit?.controls?.update()
    shadow?.clearBuffers()
    // No frame asked for: the old model seen from the home camera is nothing worth drawing, and
    // drawn during the next model's load it costs that load seconds in software GL. Without a
    // load every frame is drawn anyway; with one, its end draws the new exhibit.
  }

  async function loadEnvironmentMap(path: string = DEFAULT_ENVIRONMENT_PATH): Promise<Texture | null> {
    if (!core) return null
    const texture = await core.loadEnvironmentMap(path)
    environmentRotation = core.setEnvironmentRotation(environmentRotation)
    gate.request()
    return texture
  }

  async function setEnvironmentSources(sources: EnvironmentSources = {}): Promise<Texture | null> {
    const shownRotation = environmentRotation
    if (sources.exhibitHdrRotation !== undefined && sources.exhibitHdrRotation !== null)
      environmentRotation = clampEnvironmentRotation(sources.exhibitHdrRotation, environmentRotation)
    if (!core) return null
    const texture = await core.setEnvironmentSources(sources)
    environmentRotation = core.sources.exhibitHdrRotation
    // A switch that keeps the maps changes nothing to draw: asking for a frame here would draw the
    // whole chain once more during the model load that follows.
    if (texture !== shownEnvironment || environmentRotation !== shownRotation) gate.request()
    shownEnvironment = texture
    return texture
  }

  function setEnvironmentRotation(degrees: unknown = 0): number {
    environmentRotation = core ? core.setEnvironmentRotation(degrees) : clampEnvironmentRotation(degrees, environmentRotation)
    gate.request()
    return environmentRotation
  }

  function setEnvironmentBackgroundVisible(flag: unknown): boolean {
    showBackground = flag === true
    core?.setEnvironmentBackgroundVisible(showBackground)
    gate.request()
    return showBackground
  }

  function setRenderPixelRatio(value: unknown = pixelRatio): number {
    pixelRatio = normalizeRenderPixelRatio(value, pixelRatio)
    if (core) {
      core.setPixelRatio(pixelRatio)
      resize()
    }
    return pixelRatio
  }

  function dispose(): void {
    window.removeEventListener('resize', onWindowResize)
    running = false
    cancelAnimationFrame(frame)
    common.frameCallbacks.clear()
    zoomHooks.clearResetTimer?.()
    zoomHooks.clearShrinkBounceTimer?.()
    orbit?.dispose()
    shadow?.dispose()
    composer?.dispose()
    mainTarget?.dispose()
    alphaCache?.dispose()
    saoPass?.dispose()
    bloomPass?.dispose()
    clips.dispose()
    models?.dispose()
    splats?.dispose()
    currentAssetType.value = 'none'
    const el = canvasRef.value
    for (const [type, fn] of contextListeners.splice(0)) el?.removeEventListener(type, fn)
    core?.dispose()
    core = null
    composer = null
    orbit = shadow = models = splats = null
  }

  return implementsDisplayScene({
    init,
    loadModel,
    preloadModel,
    loadGaussianSplat,
    updateCurrentGaussianTransform: (transform: SplatTransform) => splats?.updateCurrentTransform(transform) ?? null,
    loadBuiltinDemoScene: async (_name: string, _opts?: DemoLoadOptions): Promise<DemoLoadResult | null> => {
      throw new Error('Builtin demo scenes are only supported in WebGPU mode')
    },
    clearBuiltinDemoScene: () => null,
    applyRenderQuality: (set: RenderQuality = quality) => (quality = set),
    // This path draws no background media.
    setBackgroundMedia: async (media: BackgroundMedia | null = null) => media,
    getFakeProjectionConfig: () => null,
    setFakeProjectionConfig: (_partial: unknown) => null,
    resetFakeProjectionConfig: () => null,
    refreshFakeProjection: () => null,
    resetForExhibitSwitch,
    loadEnvironmentMap,
    setEnvironmentSources,
    setEnvironmentRotation,
    setEnvironmentBackgroundVisible,
    setRenderPixelRatio,
    setSAOEnabled: (flag: unknown) => {
      if (saoPass) saoPass.enabled = flag === true
    },
    setSAOIntensity: (value: unknown) => {
      if (saoPass && typeof value === 'number' && Number.isFinite(value)) saoPass.params.saoIntensity = value
    },
    resize,
    dispose,
    getEnvironmentDebugState: () => core?.getEnvironmentDebugState() ?? null,
    ...common.operations,
    currentModel,
    currentModelPath,
    currentAssetType,
    get scene() {
      return core?.scene ?? null
    },
    get camera() {
      return core?.camera ?? null
    },
    get renderer() {
      return core?.renderer ?? null
    },
    get controls() {
      return orbit?.controls ?? null
    },
    get composer() {
      return composer
    },
    get bloomPass() {
      return bloomPass
    },
    get saoPass() {
      return saoPass
    },
    get modelCache() {
      return models?.cache ?? null
    },
    get pendingLoads() {
      return models?.pendingLoads ?? null
    },
    get gaussianPendingLoads() {
      return splats?.pendingLoads ?? null
    },
    get animationManager() {
      return clips
    },
    get autoRotateActive() {
      return orbit?.autoRotateActive ?? false
    },
    get renderPixelRatio() {
      return pixelRatio
    },
    get contextLost() {
      return contextLost
    },
    get drawMode() {
      return gate.mode
    },
  })
}

export type ThreeScene = ReturnType<typeof useThreeScene>
