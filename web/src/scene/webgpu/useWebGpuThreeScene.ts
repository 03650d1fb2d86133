// The WebGPU display scene: physically based model lighting with a key and a fill light, the
// GI / denoise / reflections / temporal anti-aliasing pipeline, background media drawn inside the
// view, the demo scenes and the contact projection. Its parts: lights.ts, materials.ts,
// backgroundLayer.ts, webGpuAssets.ts (models and demos), webGpuRenderer.ts and webGpuPipeline.ts.
// Over 300 lines: what remains is wiring them together and the answer to each member of
// DisplayScene, plus the diagnostics the browser tests read.
import { PerspectiveCamera, Scene, type Texture, type WebGPURenderer } from 'three/webgpu'
import type { Object3D, WebGLRenderer } from 'three'
import { markRaw, shallowRef, type ShallowRef } from 'vue'
import { implementsDisplayScene, type SceneCanvasRef, type SceneHandles, type SplatLoadOptions, type SplatTransform } from '../displayScene'
import { DEFAULT_ENVIRONMENT_PATH } from '../environmentPaths'
import { createEnvironmentState, textureSize } from '../environmentState'
import { createFakeProjection, type FakeProjection } from '../fakeProjection'
import { createFrameLoop } from '../frameLoop'
import { HOME_CAMERA } from '../homeCamera'
import type { CameraSettings } from '../orbitMath'
import { createRenderGate } from '../renderGate'
import { createDefaultRenderQuality, normalizeRenderPixelRatio, type RenderQuality } from '../renderQuality'
import { sceneControls } from '../sceneControls'
import { useModelLoader } from '../useModelLoader'
import { useOrbitCameraControl, type ZoomTimerHooks } from '../useOrbitCameraControl'
import { usePlusAnimation } from '../usePlusAnimation'
import { viewportSize } from '../viewport'
import { createBackgroundLayer } from './backgroundLayer'
import { createDemoScene, type DemoSceneManager } from './demoScenes'
import { createLights, type SceneLights } from './lights'
import { applyEnvironmentIntensity } from './materials'
import { createWebGpuAssets } from './webGpuAssets'
import { createDisplayPipeline, pipelineNeedsRebuild, webGpuPipelineSettings, type DisplayPipeline } from './webGpuPipeline'
import { applyRendererOutput, startWebGpuRenderer, styleCanvas } from './webGpuRenderer'

export { WEBGPU_BACKEND_UNAVAILABLE } from './webGpuRenderer'

export interface WebGpuSceneOptions {
  renderQuality?: RenderQuality
  renderPixelRatio?: unknown
  showEnvironmentBackground?: boolean
  cameraSettings?: Partial<CameraSettings> | null
}

const TAG = '[useWebGpuThreeScene]'

export function useWebGpuThreeScene(canvasRef: SceneCanvasRef, options: WebGpuSceneOptions = {}) {
  const renderQuality: ShallowRef<RenderQuality> = shallowRef(options.renderQuality ?? createDefaultRenderQuality())
  let pixelRatio = normalizeRenderPixelRatio(options.renderPixelRatio, 1)
  let showBackground =
    typeof options.showEnvironmentBackground === 'boolean' ? options.showEnvironmentBackground : webGpuPipelineSettings.showEnvironmentBackground

  let renderer: WebGPURenderer | null = null
  let scene: Scene | null = null
  let camera: PerspectiveCamera | null = null
  let lights: SceneLights | null = null
  let projection: FakeProjection | null = null
  let orbit: ReturnType<typeof useOrbitCameraControl> | null = null
  let models: ReturnType<typeof useModelLoader> | null = null
  let demos: DemoSceneManager | null = null
  let pipeline: DisplayPipeline | null = null
  let pipelineBuilds = 0
  const clips = usePlusAnimation()
  const zoomHooks: ZoomTimerHooks = {}
  const common = sceneControls(clips, () => orbit)
  const gate = createRenderGate()
  let disposed = false
  let lastDt = 0

  // The source texture itself is the scene environment here (the renderer prefilters it); a new
  // environment is taken up by applying the quality set again.
  const environment = createEnvironmentState({ tag: TAG, scene: () => scene, apply: () => void applyRenderQuality() })
  const assets = createWebGpuAssets({
    renderer: () => renderer,
    camera: () => camera,
    models: () => models,
    demos: () => demos,
    projection: () => projection,
    clips,
    gate,
    disposed: () => disposed,
    applyRenderQuality: (set) => applyRenderQuality(set),
    fitBackground: () => background.fit(),
  })
  const { currentModel, currentModelPath, currentAssetType, demoActive } = assets
  const background = createBackgroundLayer({
    tag: TAG,
    scene: () => scene,
    camera: () => camera,
    environment,
    showBackground: () => showBackground,
    demoActive,
    disposed: () => disposed,
  })
  const loop = createFrameLoop(step)

  function canvas(): HTMLCanvasElement {
    if (!canvasRef.value) throw new Error('canvas is not mounted')
    return canvasRef.value
  }

  function applyRenderQuality(next: RenderQuality = renderQuality.value): RenderQuality {
    const previous = renderQuality.value
    renderQuality.value = next
    if (!renderer || !scene) return next
    gate.request()
    if (pipeline && pipelineNeedsRebuild(previous, next)) buildPipeline()
    const demo = demoActive()
    applyRendererOutput(renderer, next, demo ? assets.presentation : null)
    scene.environment = demo ? null : (environment.resolved?.sourceTexture ?? null)
    scene.environmentIntensity = demo ? 0 : next.environmentIntensity
    background.apply()
    lights?.apply(next, demo)
    projection?.applyOpacity()
    pipeline?.apply(next)
    const model = currentModel.value
    model?.traverse((node) => {
      const mesh = node as Object3D & { isMesh?: boolean }
      if (!mesh.isMesh) return
      mesh.castShadow = mesh.receiveShadow = webGpuPipelineSettings.useShadows
    })
    applyEnvironmentIntensity(model, next.environmentIntensity)
    return next
  }

  function buildPipeline(): void {
    if (!renderer || !scene || !camera) return
    pipeline?.dispose()
    pipeline = null
    const traa = webGpuPipelineSettings.enableTRAA
    pipeline = createDisplayPipeline({
      renderer,
      scene,
      camera,
      quality: renderQuality.value,
      // The second run of a frame sees the jittered camera but no time passing: a callback that
      // integrates its argument must not advance twice per frame.
      beforeScenePass: traa ? () => common.runFrameCallbacks(0) : undefined,
    })
    pipelineBuilds++
  }

  function setEnvironmentBackgroundVisible(flag: unknown): boolean {
    showBackground = flag === true
    background.apply()
    return showBackground
  }

  function resize(): void {
    if (!renderer || !camera) return
    const el = canvas()
    const { width, height } = viewportSize(el)
    camera.aspect = width / height
    camera.updateProjectionMatrix()
    renderer.setPixelRatio(pixelRatio)
    renderer.setSize(width, height, false)
    styleCanvas(el)
    background.fit()
    gate.request()
  }
  const onWindowResize = () => resize()

  function step(dt: number, now: number): void {
    lastDt = dt
    if (!renderer || !scene || !camera) return
    clips.update(dt)
    orbit?.update(dt)
    demos?.update(dt)
    common.runFrameCallbacks(dt)
    if (background.advance()) gate.request()
    projection?.update()
    // While a model loads only what asks for it is drawn (the background video at a low rate).
    if (!gate.shouldRender(now)) return
    if (demoActive() && assets.presentation!.useDirectRender !== false) renderer.render(scene, camera)
    else pipeline?.render()
  }

  async function init(path?: string): Promise<SceneHandles> {
    const exhibitPath = path || DEFAULT_ENVIRONMENT_PATH
    const el = canvas()
    const { width, height } = viewportSize(el)
    const s = markRaw(new Scene())
    scene = s
    environment.applyRotation(environment.appliedRotation)
    const cam = markRaw(new PerspectiveCamera(HOME_CAMERA.fov, width / height, HOME_CAMERA.near, HOME_CAMERA.far))
    cam.position.set(...HOME_CAMERA.position)
    camera = cam
    s.add(cam)
    const r = await startWebGpuRenderer({ canvas: el, width, height, pixelRatio, own: (made) => (renderer = made), disposed: () => disposed })
    environment.start()
    lights = createLights(s, renderQuality.value)
    projection = createFakeProjection(s, () => ({ model: currentModel.value, assetType: currentAssetType.value }))
    background.attach(cam)
    orbit = useOrbitCameraControl(cam, r as unknown as WebGLRenderer, options.cameraSettings)
    orbit.init()
    orbit.initZoomControl(currentModel, zoomHooks)
    orbit.setAutoRotateSuppressed(common.autoRotateSuppressed)
    models = useModelLoader(s)
    demos = createDemoScene({ scene: s, camera: cam, renderer: r, cameraControl: orbit })
    buildPipeline()
    applyRenderQuality()
    try {
      await environment.loadEnvironmentMap(exhibitPath)
    } catch (error) {
      console.warn(`${TAG} 环境贴图加载失败，使用默认灯光:`, error)
    }
    if (disposed) throw new Error('scene disposed during init')
    window.addEventListener('resize', onWindowResize)
    loop.start()
    return { scene: s, camera: cam, renderer: r, controls: orbit.controls }
  }

  function resetForExhibitSwitch(): void {
    if (!camera) return
    assets.clearBuiltinDemoScene()
    assets.homeLens()
    camera.position.set(...HOME_CAMERA.position)
    camera.updateProjectionMatrix()
    orbit?.controls?.target.set(...HOME_CAMERA.target)
    orbit?.controls?.update()
    projection?.hide()
    buildPipeline()
    applyRenderQuality()
    gate.request()
  }

  function setRenderPixelRatio(value: unknown = pixelRatio): number {
    pixelRatio = normalizeRenderPixelRatio(value, pixelRatio)
    resize()
    return pixelRatio
  }

  function dispose(): void {
    disposed = true
    assets.dispose()
    window.removeEventListener('resize', onWindowResize)
    loop.stop()
    zoomHooks.clearResetTimer?.()
    zoomHooks.clearShrinkBounceTimer?.()
    common.frameCallbacks.clear()
    demos?.dispose()
    orbit?.dispose()
    clips.dispose()
    models?.dispose()
    pipeline?.dispose()
    background.dispose()
    environment.dispose()
    projection?.dispose()
    renderer?.dispose()
    demos = null
    orbit = null
    models = null
    pipeline = null
    projection = null
    lights = null
    renderer = null
    scene = null
    camera = null
  }

  function getEnvironmentDebugState() {
    if (!scene) return null
    const lit = scene.environment as (Texture & { isCanvasTexture?: boolean }) | null
    return {
      renderer: 'webgpu',
      currentEnvMapPath: environment.currentPath,
      ...environment.debugState(lit),
      showEnvironmentBackground: showBackground,
      sceneEnvironmentIsCanvasTexture: lit?.isCanvasTexture === true,
      sceneEnvironmentSize: textureSize(lit),
    }
  }

  return implementsDisplayScene({
    init,
    loadModel: assets.loadModel,
    preloadModel: assets.preloadModel,
    loadGaussianSplat: async (_path: string, _opts?: SplatLoadOptions): Promise<Object3D | null> => {
      throw new Error('Gaussian splats are only supported in WebGL mode')
    },
    updateCurrentGaussianTransform: (_transform: SplatTransform) => null,
    loadBuiltinDemoScene: assets.loadBuiltinDemoScene,
    clearBuiltinDemoScene: assets.clearBuiltinDemoScene,
    applyRenderQuality,
    setBackgroundMedia: background.setMedia,
    resetForExhibitSwitch,
    loadEnvironmentMap: environment.loadEnvironmentMap,
    setEnvironmentSources: environment.setEnvironmentSources,
    setEnvironmentRotation: environment.setEnvironmentRotation,
    setEnvironmentBackgroundVisible,
    setRenderPixelRatio,
    setSAOEnabled: (_flag?: unknown) => undefined,
    setSAOIntensity: (_value?: unknown) => undefined,
    getFakeProjectionConfig: () => projection?.getConfig() ?? null,
    setFakeProjectionConfig: (partial: unknown) => projection?.setConfig(partial) ?? null,
    resetFakeProjectionConfig: () => projection?.resetConfig() ?? null,
    refreshFakeProjection: () => projection?.refresh() ?? null,
    resize,
    dispose,
    getEnvironmentDebugState,
    ...common.operations,
    currentModel,
    currentModelPath,
    currentAssetType,
    renderQuality,
    composer: null,
    bloomPass: null,
    saoPass: null,
    gaussianPendingLoads: null,
    get scene() {
      return scene
    },
    get camera() {
      return camera
    },
    get renderer() {
      return renderer
    },
    get controls() {
      return orbit?.controls ?? null
    },
    get modelCache() {
      return models?.cache ?? null
    },
    get pendingLoads() {
      return models?.pendingLoads ?? null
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
    // For diagnostics and tests: the pipeline object, how often it was built, the last frame time.
    get displayPipeline() {
      return pipeline
    },
    get drawMode() {
      return gate.mode
    },
    get pipelineBuilds() {
      return pipelineBuilds
    },
    get lastFrameTime() {
      return lastDt
    },
    get demoPresentation() {
      return assets.presentation
    },
    get backgroundPlane() {
      return background.plane
    },
    get fakeProjection() {
      return projection
    },
  })
}

export type WebGpuThreeScene = ReturnType<typeof useWebGpuThreeScene>
