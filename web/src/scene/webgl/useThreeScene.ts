// The WebGL display scene: core, post-processing chain, contact shadow, orbit camera, loaders,
// assembly clips and the frame loop. Its parts: useThreeCore.ts (renderer, scene, camera),
// postChain.ts, contextWatch.ts, webglEnvironment.ts and webglAssets.ts (models and splats).
import { markRaw } from 'vue'
import {
  implementsDisplayScene,
  type BackgroundMedia,
  type DemoLoadOptions,
  type DemoLoadResult,
  type SceneCanvasRef,
  type SceneHandles,
} from '../displayScene'
import { DEFAULT_ENVIRONMENT_PATH } from '../environmentPaths'
import { createFrameLoop } from '../frameLoop'
import { HOME_CAMERA } from '../homeCamera'
import type { CameraSettings } from '../orbitMath'
import { createRenderGate } from '../renderGate'
import { compileObject } from '../releaseObject'
import { createDefaultRenderQuality, normalizeRenderPixelRatio, type RenderQuality } from '../renderQuality'
import { sceneControls } from '../sceneControls'
import { useContactShadow } from '../useContactShadow'
import { ON_FIRST_DRAW } from '../gltfFiles'
import { useModelLoader } from '../useModelLoader'
import { useOrbitCameraControl, type ZoomTimerHooks } from '../useOrbitCameraControl'
import { usePlusAnimation } from '../usePlusAnimation'
import { watchContext } from './contextWatch'
import { createPostChain, type PostChain } from './postChain'
import { useGaussianSplatLoader, type SplatTransform } from './useGaussianSplatLoader'
import { useThreeCore, type ThreeCore } from './useThreeCore'
import { createWebGlAssets } from './webglAssets'
import { createWebGlEnvironment } from './webglEnvironment'

export type { AssetType } from '../displayScene'

export interface ThreeSceneOptions {
  renderPixelRatio?: unknown
  showEnvironmentBackground?: boolean
  cameraSettings?: Partial<CameraSettings> | null
}

export function useThreeScene(canvasRef: SceneCanvasRef, options: ThreeSceneOptions = {}) {
  let pixelRatio = normalizeRenderPixelRatio(options.renderPixelRatio, 1)
  let recorded: { near: number; far: number } = { near: HOME_CAMERA.near, far: HOME_CAMERA.far }
  let core: ThreeCore | null = null
  let chain: PostChain | null = null
  let orbit: ReturnType<typeof useOrbitCameraControl> | null = null
  let shadow: ReturnType<typeof useContactShadow> | null = null
  let models: ReturnType<typeof useModelLoader> | null = null
  let splats: ReturnType<typeof useGaussianSplatLoader> | null = null
  const clips = usePlusAnimation()
  const zoomHooks: ZoomTimerHooks = {}
  const common = sceneControls(clips, () => orbit)
  let contextLost = false
  let unwatchContext: (() => void) | null = null
  const gate = createRenderGate()
  // Kept only to answer with: this path draws no quality set.
  let quality: RenderQuality = createDefaultRenderQuality()
  const environment = createWebGlEnvironment(() => core, gate, options.showEnvironmentBackground === true)
  const assets = createWebGlAssets({
    core: () => core,
    models: () => models,
    splats: () => splats,
    shadow: () => shadow,
    chain: () => chain,
    contextLost: () => contextLost,
    lens: () => recorded,
    clips,
    gate,
  })
  const { currentModel, currentAssetType } = assets
  const loop = createFrameLoop(step)

  function canvas(): HTMLCanvasElement {
    if (!canvasRef.value) throw new Error('canvas is not mounted')
    return canvasRef.value
  }

  function resize(): void {
    if (!core) return
    const { width, height } = core.resize()
    chain?.resize(width, height)
    gate.request()
  }
  const onWindowResize = () => resize()

  function step(dt: number, now: number): void {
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
    else chain?.render(dt)
  }

  function onContextLost(): void {
    contextLost = true
    console.error('[useThreeScene] WebGL 上下文丢失，等待恢复')
  }

  function onContextRestored(): void {
    contextLost = false
    console.warn('[useThreeScene] WebGL 上下文已恢复，重新应用环境')
    resize()
    shadow?.clearBuffers()
    core?.setEnvironmentSources({}, { reload: true }).catch((error) => console.error('[useThreeScene] 上下文恢复后环境加载失败:', error))
    assets.reloadShownModel()
  }

  async function init(environmentPath: string = DEFAULT_ENVIRONMENT_PATH): Promise<SceneHandles> {
    const el = canvas()
    core = useThreeCore(el, { renderPixelRatio: pixelRatio, showEnvironmentBackground: environment.showBackground })
    markRaw(core.renderer)
    markRaw(core.scene)
    markRaw(core.camera)
    unwatchContext = watchContext(el, { lost: onContextLost, restored: onContextRestored, requestFrame: () => gate.request() })
    recorded = { near: core.camera.near, far: core.camera.far }
    try {
      await core.loadEnvironmentMap(environmentPath)
      core.setEnvironmentRotation(environment.rotation)
    } catch (error) {
      console.warn('[useThreeScene] 环境贴图加载失败，使用默认灯光:', error)
    }
    if (!core) throw new Error('scene disposed during init')
    shadow = useContactShadow(core.scene, core.renderer)
    shadow.init({ enabled: true })
    chain = createPostChain(core, () => pixelRatio)
    chain.build()
    orbit = useOrbitCameraControl(core.camera, core.renderer, options.cameraSettings)
    orbit.init()
    orbit.initZoomControl(currentModel, zoomHooks)
    orbit.setAutoRotateSuppressed(common.autoRotateSuppressed)
    const renderer = core.renderer
    models = useModelLoader(core.scene, {
      // Not each as the parse completes it: under software GL that blocks the page's thread on
      // the GPU process's copies while the other pictures still decode, and the first frame
      // waits for those copies all the same; a switch measured faster with them in that frame.
      uploadTexture: ON_FIRST_DRAW,
      adopt: (model) => {
        if (!contextLost && core && chain?.composer) compileObject(renderer, model, core.camera, core.scene, chain.composer.readBuffer)
      },
    })
    splats = useGaussianSplatLoader({ renderer: core.renderer, camera: core.camera, rootElement: el.parentElement ?? el })
    loop.start()
    window.addEventListener('resize', onWindowResize)
    return { scene: core.scene, camera: core.camera, renderer: core.renderer, controls: orbit.controls }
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
    loop.stop()
    common.frameCallbacks.clear()
    zoomHooks.clearResetTimer?.()
    zoomHooks.clearShrinkBounceTimer?.()
    orbit?.dispose()
    shadow?.dispose()
    chain?.dispose()
    clips.dispose()
    models?.dispose()
    splats?.dispose()
    currentAssetType.value = 'none'
    unwatchContext?.()
    unwatchContext = null
    core?.dispose()
    core = null
    chain = null
    orbit = shadow = models = splats = null
  }

  return implementsDisplayScene({
    init,
    loadModel: assets.loadModel,
    preloadModel: assets.preloadModel,
    loadGaussianSplat: assets.loadGaussianSplat,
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
    loadEnvironmentMap: environment.loadEnvironmentMap,
    setEnvironmentSources: environment.setEnvironmentSources,
    setEnvironmentRotation: environment.setEnvironmentRotation,
    setEnvironmentBackgroundVisible: environment.setEnvironmentBackgroundVisible,
    setRenderPixelRatio,
    setSAOEnabled: (flag: unknown) => chain?.setSAOEnabled(flag),
    setSAOIntensity: (value: unknown) => chain?.setSAOIntensity(value),
    resize,
    dispose,
    getEnvironmentDebugState: () => core?.getEnvironmentDebugState() ?? null,
    ...common.operations,
    currentModel,
    currentModelPath: assets.currentModelPath,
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
      return chain?.composer ?? null
    },
    get bloomPass() {
      return chain?.bloomPass ?? null
    },
    get saoPass() {
      return chain?.saoPass ?? null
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
