// The one scene interface the display page talks to: WebGPU where it works, WebGL otherwise,
// with everything the page has told it replayed onto each newly created scene. Its parts:
// adaptiveEnvironment.ts and canvasSwap.ts. Over 300 lines: the rest is the choice of backend
// and the page's list of operations and views, each passed on to the scene shown.
import { markRaw, shallowRef, type ShallowRef } from 'vue'
import type {
  BackgroundMedia,
  DemoLoadOptions,
  DisplayScene,
  FrameCallback,
  SceneCanvasRef,
  SplatLoadOptions,
  SplatTransform,
  Vec3,
} from './displayScene'
import { createAdaptiveEnvironment } from './adaptiveEnvironment'
import { createCanvasSwap } from './canvasSwap'
import { DEFAULT_ENVIRONMENT_PATH } from './environmentPaths'
import type { CameraSettings } from './orbitMath'
import { normalizeRenderMode, type ActiveRenderMode, type PreferredRenderMode, type WebGpuStatus } from './renderMode'
import { createDefaultRenderQuality, normalizeRenderPixelRatio, type RenderQuality } from './renderQuality'
import { isModelFileError, type ModelLoadOptions } from './useModelLoader'
import { useThreeScene } from './webgl/useThreeScene'
import { useWebGpuThreeScene } from './webgpu/useWebGpuThreeScene'

export type { BackgroundMedia } from './displayScene'

export interface AdaptiveSceneOptions {
  cameraSettings?: Partial<CameraSettings> | null
  preferredRenderMode?: unknown
  renderPixelRatio?: unknown
  renderQuality?: RenderQuality
  showEnvironmentBackground?: boolean
}

// What the facade hands a backend when it creates one: values already settled.
export interface BackendSceneOptions {
  cameraSettings?: Partial<CameraSettings> | null
  renderPixelRatio: number
  showEnvironmentBackground: boolean
  renderQuality: RenderQuality
}

export type SceneFactory = (canvasRef: SceneCanvasRef, options: BackendSceneOptions) => DisplayScene

export interface SceneFactories {
  webgpu: SceneFactory
  webgl: SceneFactory
}

const defaultFactories: SceneFactories = {
  webgpu: (ref, options) => useWebGpuThreeScene(ref, options),
  webgl: (ref, options) => useThreeScene(ref, options),
}

export function useAdaptiveThreeScene(canvasRef: SceneCanvasRef, options: AdaptiveSceneOptions = {}, factories: SceneFactories = defaultFactories) {
  const renderQuality: ShallowRef<RenderQuality> = shallowRef(options.renderQuality ?? createDefaultRenderQuality())
  const renderPixelRatio = shallowRef(normalizeRenderPixelRatio(options.renderPixelRatio))
  const preferredRenderMode: ShallowRef<PreferredRenderMode> = shallowRef(normalizeRenderMode(options.preferredRenderMode))
  let backgroundMedia: BackgroundMedia | null = null
  let autoRotateSuppressed = false
  let zoomEnabled = true
  const frameCallbacks = new Set<FrameCallback>()
  let active: DisplayScene | null = null
  const activeMode: ShallowRef<ActiveRenderMode | null> = shallowRef(null)
  let canvasMode: ActiveRenderMode | null = null
  const webGpuStatus: ShallowRef<WebGpuStatus> = shallowRef('unknown')
  const lastWebGpuError: ShallowRef<unknown> = shallowRef(null)
  let creating: Promise<DisplayScene> | null = null
  const canvas = createCanvasSwap(canvasRef)
  const environment = createAdaptiveEnvironment(
    () => active,
    () => activeMode.value,
    options.showEnvironmentBackground === true,
  )

  function disposeActive(): void {
    const scene = active
    active = null
    activeMode.value = null
    scene?.dispose()
  }

  async function createScene(mode: ActiveRenderMode, environmentPath: string): Promise<DisplayScene> {
    disposeActive()
    if (canvasMode && canvasMode !== mode) canvas.swap()
    canvasMode = mode
    const settled: BackendSceneOptions = {
      cameraSettings: options.cameraSettings,
      renderPixelRatio: renderPixelRatio.value,
      showEnvironmentBackground: environment.showBackground,
      renderQuality: renderQuality.value,
    }
    const scene = markRaw(factories[mode](canvasRef, settled))
    try {
      await scene.init(environmentPath)
      for (const cb of frameCallbacks) scene.addFrameCallback(cb)
      scene.setZoomEnabled(zoomEnabled)
      scene.applyRenderQuality(renderQuality.value)
      scene.setRenderPixelRatio(renderPixelRatio.value)
      await environment.replayOnto(scene)
      scene.setAutoRotateSuppressed(autoRotateSuppressed)
      if (backgroundMedia) await scene.setBackgroundMedia(backgroundMedia)
    } catch (error) {
      scene.dispose()
      throw error
    }
    active = scene
    activeMode.value = mode
    return scene
  }

  // One creation at a time: a second caller waits for the first instead of disposing it midway.
  async function serial(work: () => Promise<DisplayScene>): Promise<DisplayScene> {
    while (creating) await creating.catch(() => undefined)
    const p = work()
    creating = p
    try {
      return await p
    } finally {
      if (creating === p) creating = null
    }
  }

  function ensureWebGl(): Promise<DisplayScene> {
    if (active && activeMode.value === 'webgl') return Promise.resolve(active)
    return serial(() => createScene('webgl', environment.exhibitPath))
  }

  async function ensurePreferred(): Promise<DisplayScene> {
    if (preferredRenderMode.value === 'webgl') return ensureWebGl()
    if (active && activeMode.value === 'webgpu') return active
    if (webGpuStatus.value !== 'unsupported') {
      try {
        const scene = await serial(() => createScene('webgpu', environment.exhibitPath))
        webGpuStatus.value = 'supported'
        lastWebGpuError.value = null
        return scene
      } catch (error) {
        webGpuStatus.value = 'unsupported'
        lastWebGpuError.value = error
        console.warn('[useAdaptiveThreeScene] WebGPU 初始化失败，已回退到 WebGL 链路:', error)
      }
    }
    return ensureWebGl()
  }

  async function init(environmentPath: string = DEFAULT_ENVIRONMENT_PATH): Promise<DisplayScene> {
    environment.setExhibitPath(environmentPath)
    return ensurePreferred()
  }

  async function loadModel(path: string, opts: ModelLoadOptions = {}) {
    const set = opts.renderQuality ?? renderQuality.value
    renderQuality.value = set
    const scene = await ensurePreferred()
    const mode = activeMode.value
    try {
      scene.applyRenderQuality(set)
      return await scene.loadModel(path, { ...opts, renderQuality: set })
    } catch (error) {
      // A bad file fails the same way on every path; only renderer faults condemn WebGPU.
      if (mode !== 'webgpu' || isModelFileError(error)) throw error
      webGpuStatus.value = 'unsupported'
      lastWebGpuError.value = error
      console.warn('[useAdaptiveThreeScene] WebGPU 模型加载失败，当前模型回退到 WebGL 链路:', error)
      const gl = await ensureWebGl()
      return gl.loadModel(path, { ...opts, renderQuality: set })
    }
  }

  async function preloadModel(path: string, opts: ModelLoadOptions = {}) {
    const scene = active ?? (await ensurePreferred())
    return scene.preloadModel(path, opts)
  }

  async function loadGaussianSplat(path: string, opts: SplatLoadOptions = {}) {
    const scene = await ensureWebGl()
    return scene.loadGaussianSplat(path, opts)
  }

  async function loadBuiltinDemoScene(name: string, opts: DemoLoadOptions = {}) {
    if (activeMode.value !== 'webgpu' || !active) throw new Error('Builtin demo scenes require WebGPU mode')
    return active.loadBuiltinDemoScene(name, opts)
  }

  return {
    init,
    loadModel,
    preloadModel,
    loadGaussianSplat,
    updateCurrentGaussianTransform: (transform: SplatTransform) => active?.updateCurrentGaussianTransform(transform) ?? null,
    loadBuiltinDemoScene,
    clearBuiltinDemoScene: () => {
      active?.clearBuiltinDemoScene()
      return null
    },
    loadEnvironmentMap: environment.loadEnvironmentMap,
    setEnvironmentSources: environment.setEnvironmentSources,
    setEnvironmentRotation: environment.setEnvironmentRotation,
    setEnvironmentBackgroundVisible: environment.setEnvironmentBackgroundVisible,
    applyRenderQuality: (set: RenderQuality = renderQuality.value) => {
      renderQuality.value = set
      active?.applyRenderQuality(set)
      return set
    },
    setRenderPixelRatio: (value: unknown = renderPixelRatio.value) => {
      renderPixelRatio.value = normalizeRenderPixelRatio(value, renderPixelRatio.value)
      active?.setRenderPixelRatio(renderPixelRatio.value)
      return renderPixelRatio.value
    },
    setBackgroundMedia: async (media: BackgroundMedia | null = null) => {
      backgroundMedia = media
      if (active) await active.setBackgroundMedia(media)
      return media
    },
    resetForExhibitSwitch: () => void active?.resetForExhibitSwitch(),
    setPreferredRenderMode: (mode: unknown) => (preferredRenderMode.value = normalizeRenderMode(mode)),
    setSAOEnabled: (flag: unknown) => void active?.setSAOEnabled(flag),
    setSAOIntensity: (value: unknown) => void active?.setSAOIntensity(value),
    playDisassemble: (onDone?: () => void) => void active?.playDisassemble(onDone),
    playAssemble: (onDone?: () => void) => void active?.playAssemble(onDone),
    playIdle: () => void active?.playIdle(),
    isPlusMode: () => active?.isPlusMode() === true,
    isDisassembled: () => active?.isDisassembled() === true,
    isAnimating: () => active?.isAnimating() === true,
    addFrameCallback: (cb: FrameCallback) => {
      frameCallbacks.add(cb)
      active?.addFrameCallback(cb)
    },
    removeFrameCallback: (cb: FrameCallback) => {
      frameCallbacks.delete(cb)
      active?.removeFrameCallback(cb)
    },
    setZoomEnabled: (flag: unknown) => {
      zoomEnabled = flag !== false
      active?.setZoomEnabled(zoomEnabled)
    },
    setRotationPivot: (point: Vec3 | null) => active?.setRotationPivot(point) ?? null,
    setAutoRotateSuppressed: (flag: unknown) => {
      autoRotateSuppressed = flag === true
      active?.setAutoRotateSuppressed(autoRotateSuppressed)
      return autoRotateSuppressed
    },
    setAutoRotateActive: (flag: unknown) => active?.setAutoRotateActive(flag) === true,
    stopScaleTween: () => void active?.stopScaleTween(),
    getFakeProjectionConfig: () => active?.getFakeProjectionConfig() ?? null,
    setFakeProjectionConfig: (partial: unknown) => active?.setFakeProjectionConfig(partial) ?? null,
    resetFakeProjectionConfig: () => active?.resetFakeProjectionConfig() ?? null,
    refreshFakeProjection: () => active?.refreshFakeProjection() ?? null,
    getEnvironmentDebugState: environment.getEnvironmentDebugState,
    getEnvironmentDebugSnapshot: environment.getEnvironmentDebugSnapshot,
    logEnvironmentDebugState: () => {
      const state = environment.getEnvironmentDebugState()
      console.log('[useAdaptiveThreeScene] environment debug state:', state)
      console.log('[useAdaptiveThreeScene] environment debug snapshot:', environment.getEnvironmentDebugSnapshot())
      return state
    },
    resize: () => void active?.resize(),
    dispose: () => {
      frameCallbacks.clear()
      disposeActive()
      canvasMode = null
    },
    onCanvasReplaced: canvas.onCanvasReplaced,
    get canvas() {
      return canvasRef.value
    },
    get scene() {
      return active?.scene ?? null
    },
    get camera() {
      return active?.camera ?? null
    },
    get renderer() {
      return active?.renderer ?? null
    },
    get controls() {
      return active?.controls ?? null
    },
    get composer() {
      return active?.composer ?? null
    },
    get bloomPass() {
      return active?.bloomPass ?? null
    },
    get saoPass() {
      return active?.saoPass ?? null
    },
    get currentModel() {
      return active?.currentModel ?? null
    },
    get currentModelPath() {
      return active?.currentModelPath ?? null
    },
    get currentAssetType() {
      return active?.currentAssetType ?? null
    },
    get modelCache() {
      return active?.modelCache ?? null
    },
    get pendingLoads() {
      return active?.pendingLoads ?? null
    },
    get gaussianPendingLoads() {
      return active?.gaussianPendingLoads ?? null
    },
    get animationManager() {
      return active?.animationManager ?? null
    },
    // 'onDemand' while the shown scene waits for a model, 'full' otherwise.
    get drawMode() {
      return active?.drawMode ?? null
    },
    renderQuality,
    get renderPixelRatio() {
      return renderPixelRatio.value
    },
    get activeMode() {
      return activeMode.value
    },
    get currentEnvMapPath() {
      return environment.exhibitPath
    },
    get currentEnvironmentRotation() {
      return environment.rotation
    },
    get currentBackgroundHdrPath() {
      return environment.backgroundPath
    },
    get showEnvironmentBackground() {
      return environment.showBackground
    },
    get autoRotateSuppressed() {
      return autoRotateSuppressed
    },
    get autoRotateActive() {
      return active?.autoRotateActive ?? false
    },
    get webGpuStatus() {
      return webGpuStatus.value
    },
    get lastWebGpuError() {
      return lastWebGpuError.value
    },
    get preferredRenderMode() {
      return preferredRenderMode.value
    },
  }
}

export type AdaptiveThreeScene = ReturnType<typeof useAdaptiveThreeScene>
