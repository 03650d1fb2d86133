// The one scene interface the display page talks to: WebGPU where it works, WebGL otherwise,
// with everything the page has told it replayed onto each newly created scene.
import { markRaw, shallowRef, type ShallowRef } from 'vue'
import { DEFAULT_ENVIRONMENT_PATH, clampEnvironmentRotation } from './environmentPaths'
import type { EnvironmentSources } from './environmentResolver'
import type { CameraSettings } from './orbitMath'
import { normalizeRenderMode, type ActiveRenderMode, type PreferredRenderMode, type WebGpuStatus } from './renderMode'
import { normalizeRenderPixelRatio, normalizeRenderQuality, type RenderQuality } from './renderQuality'
import { isModelFileError, type ModelLoadOptions } from './useModelLoader'
import { useThreeScene } from './useThreeScene'
import { useWebGpuThreeScene } from './useWebGpuThreeScene'

export interface AdaptiveSceneOptions {
  cameraSettings?: Partial<CameraSettings> | null
  preferredRenderMode?: unknown
  renderPixelRatio?: unknown
  renderQuality?: unknown
  showEnvironmentBackground?: boolean
}

export interface BackgroundMedia {
  type: 'video' | 'image'
  src?: string
  element?: HTMLVideoElement
}

// Every operation is optional: each path offers what it has.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type SceneLike = { [key: string]: any }
export type SceneFactory = (canvasRef: { value: HTMLCanvasElement | null }, options: Record<string, unknown>) => SceneLike

export interface SceneFactories {
  webgpu: SceneFactory
  webgl: SceneFactory
}

const defaultFactories: SceneFactories = {
  webgpu: (ref, options) => useWebGpuThreeScene(ref, options as never) as SceneLike,
  webgl: (ref, options) => useThreeScene(ref, options as never) as SceneLike,
}

const offers = (scene: SceneLike | null, name: string) => !!scene && typeof scene[name] === 'function'

export function useAdaptiveThreeScene(
  canvasRef: { value: HTMLCanvasElement | null },
  options: AdaptiveSceneOptions = {},
  factories: SceneFactories = defaultFactories,
) {
  const renderQuality: ShallowRef<RenderQuality> = shallowRef(normalizeRenderQuality(options.renderQuality))
  const renderPixelRatio = shallowRef(normalizeRenderPixelRatio(options.renderPixelRatio))
  const preferredRenderMode: ShallowRef<PreferredRenderMode> = shallowRef(normalizeRenderMode(options.preferredRenderMode))
  let exhibitPath = DEFAULT_ENVIRONMENT_PATH
  let rotation = 0
  let backgroundPath = ''
  let backgroundMedia: BackgroundMedia | null = null
  let showBackground = options.showEnvironmentBackground === true
  let autoRotateSuppressed = false
  let zoomEnabled = true
  const frameCallbacks = new Set<(dt: number) => void>()
  let active: SceneLike | null = null
  const remembered = (): EnvironmentSources => ({ exhibitHdrPath: exhibitPath, exhibitHdrRotation: rotation, backgroundHdrPath: backgroundPath })
  const activeMode: ShallowRef<ActiveRenderMode | null> = shallowRef(null)
  let canvasMode: ActiveRenderMode | null = null
  const webGpuStatus: ShallowRef<WebGpuStatus> = shallowRef('unknown')
  const lastWebGpuError: ShallowRef<unknown> = shallowRef(null)
  const canvasListeners = new Set<(canvas: HTMLCanvasElement) => void>()
  let creating: Promise<SceneLike> | null = null

  // The page's own canvas listeners would die with a swapped element: it is told about the new one.
  function onCanvasReplaced(listener: (canvas: HTMLCanvasElement) => void): () => void {
    canvasListeners.add(listener)
    return () => canvasListeners.delete(listener)
  }

  function swapCanvas(): void {
    const old = canvasRef.value
    if (!old || !old.parentNode) return
    const fresh = document.createElement('canvas')
    for (const attr of Array.from(old.attributes)) fresh.setAttribute(attr.name, attr.value)
    fresh.className = old.className
    fresh.style.cssText = old.style.cssText
    old.parentNode.replaceChild(fresh, old)
    canvasRef.value = fresh
    for (const listener of canvasListeners) listener(fresh)
  }

  function disposeActive(): void {
    const scene = active
    active = null
    activeMode.value = null
    scene?.dispose?.()
  }

  async function createScene(mode: ActiveRenderMode, environmentPath: string): Promise<SceneLike> {
    disposeActive()
    if (canvasMode && canvasMode !== mode) swapCanvas()
    canvasMode = mode
    const base = { ...options, renderPixelRatio: renderPixelRatio.value, showEnvironmentBackground: showBackground }
    const scene = markRaw(
      mode === 'webgpu'
        ? factories.webgpu(canvasRef, { ...base, renderQuality: renderQuality.value })
        : factories.webgl(canvasRef, base),
    )
    try {
      await scene.init(environmentPath)
      for (const cb of frameCallbacks) scene.addFrameCallback?.(cb)
      scene.setZoomEnabled?.(zoomEnabled)
      if (offers(scene, 'applyRenderQuality')) scene.applyRenderQuality(renderQuality.value)
      if (offers(scene, 'setRenderPixelRatio')) scene.setRenderPixelRatio(renderPixelRatio.value)
      // An unreachable map leaves the scene lit by its fallback, as at the scene's own init,
      // instead of failing the whole scene.
      try {
        if (offers(scene, 'setEnvironmentSources')) {
          await scene.setEnvironmentSources(remembered())
        } else if (exhibitPath) {
          await scene.loadEnvironmentMap?.(exhibitPath)
          scene.setEnvironmentRotation?.(rotation)
        }
      } catch (error) {
        console.warn('[useAdaptiveThreeScene] 环境贴图加载失败，使用默认灯光:', error)
      }
      scene.setEnvironmentBackgroundVisible?.(showBackground)
      scene.setAutoRotateSuppressed?.(autoRotateSuppressed)
      if (backgroundMedia && offers(scene, 'setBackgroundMedia')) await scene.setBackgroundMedia(backgroundMedia)
    } catch (error) {
      scene.dispose?.()
      throw error
    }
    active = scene
    activeMode.value = mode
    return scene
  }

  // One creation at a time: a second caller waits for the first instead of disposing it midway.
  async function serial(work: () => Promise<SceneLike>): Promise<SceneLike> {
    while (creating) await creating.catch(() => undefined)
    const p = work()
    creating = p
    try {
      return await p
    } finally {
      if (creating === p) creating = null
    }
  }

  function ensureWebGl(): Promise<SceneLike> {
    if (active && activeMode.value === 'webgl') return Promise.resolve(active)
    return serial(() => createScene('webgl', exhibitPath))
  }

  async function ensurePreferred(): Promise<SceneLike> {
    if (preferredRenderMode.value === 'webgl') return ensureWebGl()
    if (active && activeMode.value === 'webgpu') return active
    if (webGpuStatus.value !== 'unsupported') {
      try {
        const scene = await serial(() => createScene('webgpu', exhibitPath))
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

  async function init(environmentPath: string = DEFAULT_ENVIRONMENT_PATH): Promise<SceneLike> {
    exhibitPath = environmentPath || DEFAULT_ENVIRONMENT_PATH
    return ensurePreferred()
  }

  async function loadModel(path: string, opts: ModelLoadOptions = {}) {
    const set = normalizeRenderQuality(opts.renderQuality ?? renderQuality.value)
    renderQuality.value = set
    const scene = await ensurePreferred()
    const mode = activeMode.value
    try {
      if (offers(scene, 'applyRenderQuality')) scene.applyRenderQuality(set)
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
    return scene.preloadModel?.(path, opts) ?? null
  }

  async function loadGaussianSplat(path: string, opts: Record<string, unknown> = {}) {
    const scene = await ensureWebGl()
    return scene.loadGaussianSplat(path, opts)
  }

  async function loadBuiltinDemoScene(name: string, opts: Record<string, unknown> = {}) {
    if (activeMode.value !== 'webgpu' || !active) throw new Error('Builtin demo scenes require WebGPU mode')
    return active.loadBuiltinDemoScene(name, opts)
  }

  async function loadEnvironmentMap(path: string = DEFAULT_ENVIRONMENT_PATH) {
    exhibitPath = path || DEFAULT_ENVIRONMENT_PATH
    if (!active) return exhibitPath
    if (offers(active, 'setEnvironmentSources'))
      return active.setEnvironmentSources(remembered())
    return active.loadEnvironmentMap(exhibitPath)
  }

  async function setEnvironmentSources(sources: EnvironmentSources = {}) {
    exhibitPath = (typeof sources.exhibitHdrPath === 'string' && sources.exhibitHdrPath) || exhibitPath || DEFAULT_ENVIRONMENT_PATH
    rotation = clampEnvironmentRotation(sources.exhibitHdrRotation, rotation)
    if ('backgroundHdrPath' in sources)
      backgroundPath = typeof sources.backgroundHdrPath === 'string' ? sources.backgroundHdrPath.trim() : ''
    if (!active) return exhibitPath
    if (offers(active, 'setEnvironmentSources'))
      return active.setEnvironmentSources(remembered())
    const texture = await active.loadEnvironmentMap?.(exhibitPath)
    active.setEnvironmentRotation?.(rotation)
    return texture
  }

  function setEnvironmentRotation(degrees: unknown = 0): number {
    rotation = clampEnvironmentRotation(degrees, rotation)
    if (backgroundPath && offers(active, 'setEnvironmentSources')) {
      active!
        .setEnvironmentSources(remembered())
        .catch((error: unknown) => console.warn('[useAdaptiveThreeScene] 更新环境旋转失败:', error))
      return rotation
    }
    return offers(active, 'setEnvironmentRotation') ? active!.setEnvironmentRotation(rotation) : rotation
  }

  function getEnvironmentDebugState() {
    return {
      activeMode: activeMode.value,
      currentEnvMapPath: exhibitPath,
      currentEnvironmentRotation: rotation,
      currentBackgroundHdrPath: backgroundPath,
      showEnvironmentBackground: showBackground,
      activeSceneState: active?.getEnvironmentDebugState?.() ?? null,
    }
  }

  function getEnvironmentDebugSnapshot() {
    const s = (active?.getEnvironmentDebugState?.() ?? {}) as Record<string, unknown>
    const v = (key: string) => (s[key] === undefined ? null : s[key])
    return {
      activeMode: activeMode.value,
      currentEnvMapPath: exhibitPath,
      currentEnvironmentRotation: rotation,
      currentBackgroundHdrPath: backgroundPath,
      showEnvironmentBackground: showBackground,
      renderer: v('renderer'),
      resolvedExhibitHdrPath: v('resolvedExhibitHdrPath'),
      resolvedBackgroundHdrPath: v('resolvedBackgroundHdrPath'),
      blendActive: s.blendActive === true,
      blendMode: v('blendMode'),
      blendWeights: v('blendWeights'),
      sourceTextureKind: v('sourceTextureKind'),
      sourceTextureSize: v('sourceTextureSize'),
      hasSceneEnvironment: s.hasSceneEnvironment === true,
      sceneEnvironmentIsCanvasTexture: s.sceneEnvironmentIsCanvasTexture === true,
      sceneEnvironmentSize: v('sceneEnvironmentSize'),
    }
  }

  const forward =
    (name: string, fallback: unknown = null) =>
    (...args: unknown[]) =>
      offers(active, name) ? active![name](...args) : fallback

  return {
    init,
    loadModel,
    preloadModel,
    loadGaussianSplat,
    updateCurrentGaussianTransform: forward('updateCurrentGaussianTransform'),
    loadBuiltinDemoScene,
    clearBuiltinDemoScene: () => {
      forward('clearBuiltinDemoScene')()
      return null
    },
    loadEnvironmentMap,
    setEnvironmentSources,
    setEnvironmentRotation,
    setEnvironmentBackgroundVisible: (flag: unknown) => {
      showBackground = flag === true
      forward('setEnvironmentBackgroundVisible')(showBackground)
      return showBackground
    },
    applyRenderQuality: (set: unknown = renderQuality.value) => {
      renderQuality.value = normalizeRenderQuality(set)
      forward('applyRenderQuality')(renderQuality.value)
      return renderQuality.value
    },
    setRenderPixelRatio: (value: unknown = renderPixelRatio.value) => {
      renderPixelRatio.value = normalizeRenderPixelRatio(value, renderPixelRatio.value)
      forward('setRenderPixelRatio')(renderPixelRatio.value)
      return renderPixelRatio.value
    },
    setBackgroundMedia: async (media: BackgroundMedia | null = null) => {
      backgroundMedia = media
      if (offers(active, 'setBackgroundMedia')) await active!.setBackgroundMedia(media)
      return media
    },
    resetForExhibitSwitch: () => void forward('resetForExhibitSwitch')(),
    setPreferredRenderMode: (mode: unknown) => (preferredRenderMode.value = normalizeRenderMode(mode)),
    setSAOEnabled: (flag: unknown) => void forward('setSAOEnabled')(flag),
    setSAOIntensity: (value: unknown) => void forward('setSAOIntensity')(value),
    playDisassemble: (onDone?: () => void) => void forward('playDisassemble')(onDone),
    playAssemble: (onDone?: () => void) => void forward('playAssemble')(onDone),
    playIdle: () => void forward('playIdle')(),
    isPlusMode: () => forward('isPlusMode', false)() === true,
    isDisassembled: () => forward('isDisassembled', false)() === true,
    isAnimating: () => forward('isAnimating', false)() === true,
    addFrameCallback: (cb: (dt: number) => void) => {
      frameCallbacks.add(cb)
      forward('addFrameCallback')(cb)
    },
    removeFrameCallback: (cb: (dt: number) => void) => {
      frameCallbacks.delete(cb)
      forward('removeFrameCallback')(cb)
    },
    setZoomEnabled: (flag: unknown) => {
      zoomEnabled = flag !== false
      forward('setZoomEnabled')(zoomEnabled)
    },
    setRotationPivot: forward('setRotationPivot'),
    setAutoRotateSuppressed: (flag: unknown) => {
      autoRotateSuppressed = flag === true
      forward('setAutoRotateSuppressed')(autoRotateSuppressed)
      return autoRotateSuppressed
    },
    setAutoRotateActive: (flag: unknown) => forward('setAutoRotateActive', false)(flag) === true,
    stopScaleTween: () => void forward('stopScaleTween')(),
    getFakeProjectionConfig: forward('getFakeProjectionConfig'),
    setFakeProjectionConfig: forward('setFakeProjectionConfig'),
    resetFakeProjectionConfig: forward('resetFakeProjectionConfig'),
    refreshFakeProjection: forward('refreshFakeProjection'),
    getEnvironmentDebugState,
    getEnvironmentDebugSnapshot,
    logEnvironmentDebugState: () => {
      const state = getEnvironmentDebugState()
      console.log('[useAdaptiveThreeScene] environment debug state:', state)
      console.log('[useAdaptiveThreeScene] environment debug snapshot:', getEnvironmentDebugSnapshot())
      return state
    },
    resize: () => void forward('resize')(),
    dispose: () => {
      frameCallbacks.clear()
      disposeActive()
      canvasMode = null
    },
    onCanvasReplaced,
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
      return exhibitPath
    },
    get currentEnvironmentRotation() {
      return rotation
    },
    get currentBackgroundHdrPath() {
      return backgroundPath
    },
    get showEnvironmentBackground() {
      return showBackground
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
