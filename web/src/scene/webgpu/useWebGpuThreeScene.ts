// The WebGPU display scene: physically based model lighting with a key and a fill light, the
// GI / denoise / reflections / temporal anti-aliasing pipeline, background media drawn inside the
// view, the demo scenes and the contact projection.
import {
  DirectionalLight,
  DoubleSide,
  HemisphereLight,
  LinearFilter,
  Mesh,
  MeshBasicMaterial,
  NeutralToneMapping,
  NoToneMapping,
  Object3D,
  PCFShadowMap,
  PerspectiveCamera,
  PlaneGeometry,
  SRGBColorSpace,
  Scene,
  TextureLoader,
  VideoTexture,
  WebGPURenderer,
  type Material,
  type Texture,
} from 'three/webgpu'
import type { WebGLRenderer } from 'three'
import { markRaw, shallowRef, type ShallowRef } from 'vue'
import { fitBackgroundPlane, isVideoReady, mediaAspect, videoMediaKey, waitForVideoReady } from './backgroundMedia'
import { createDemoScene, defaultDemoPresentation, type DemoSceneManager } from './demoScenes'
import {
  implementsDisplayScene,
  type AssetType,
  type BackgroundMedia,
  type DemoLoadOptions,
  type DemoPresentation,
  type SceneCanvasRef,
  type SceneHandles,
  type SplatLoadOptions,
  type SplatTransform,
} from '../displayScene'
import { DEFAULT_ENVIRONMENT_PATH } from '../environmentPaths'
import { createEnvironmentState, textureSize } from '../environmentState'
import { createFakeProjection, type FakeProjection } from '../fakeProjection'
import type { CameraSettings } from '../orbitMath'
import { createRenderGate } from '../renderGate'
import { createDefaultRenderQuality, normalizeRenderPixelRatio, type RenderQuality } from '../renderQuality'
import { HOME_CAMERA } from '../homeCamera'
import { restoreBasePose, useModelLoader, type ModelLoadOptions } from '../useModelLoader'
import { useOrbitCameraControl, type ZoomTimerHooks } from '../useOrbitCameraControl'
import { usePlusAnimation } from '../usePlusAnimation'
import { sceneControls } from '../sceneControls'
import { viewportSize } from '../viewport'
import { createDisplayPipeline, pipelineNeedsRebuild, webGpuPipelineSettings, type DisplayPipeline } from './webGpuPipeline'

export interface WebGpuSceneOptions {
  renderQuality?: RenderQuality
  renderPixelRatio?: unknown
  showEnvironmentBackground?: boolean
  cameraSettings?: Partial<CameraSettings> | null
}

export const WEBGPU_BACKEND_UNAVAILABLE = 'WebGPU backend unavailable'
const TAG = '[useWebGpuThreeScene]'
const TEXTURE_SLOTS = ['map', 'emissiveMap', 'normalMap', 'roughnessMap', 'metalnessMap', 'aoMap', 'alphaMap', 'bumpMap'] as const
const BASE_ENV_INTENSITY = 'baseEnvMapIntensity'

type AnyMaterial = Material & Record<string, unknown>

// A transparent, fully opaque, textured double-sided material draws wrongly sorted against
// itself; drawing it in one pass without depth writes keeps its faces visible.
export function fixTransparency(material: Material): boolean {
  const m = material as AnyMaterial
  if (m.transparent && m.opacity >= 1 && m.map && !m.alphaMap && m.side === DoubleSide) {
    m.depthWrite = false
    m.forceSinglePass = true
    return true
  }
  return false
}

function materialsOf(root: Object3D | null): AnyMaterial[] {
  const out = new Set<AnyMaterial>()
  root?.traverse((node) => {
    const mesh = node as Mesh
    if (!mesh.isMesh) return
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) if (m) out.add(m as AnyMaterial)
  })
  return [...out]
}

export function useWebGpuThreeScene(canvasRef: SceneCanvasRef, options: WebGpuSceneOptions = {}) {
  const currentModel: ShallowRef<Object3D | null> = shallowRef(null)
  const currentModelPath: ShallowRef<string | null> = shallowRef(null)
  const currentAssetType: ShallowRef<AssetType> = shallowRef('none')
  const renderQuality: ShallowRef<RenderQuality> = shallowRef(options.renderQuality ?? createDefaultRenderQuality())
  let pixelRatio = normalizeRenderPixelRatio(options.renderPixelRatio, 1)
  let showBackground =
    typeof options.showEnvironmentBackground === 'boolean' ? options.showEnvironmentBackground : webGpuPipelineSettings.showEnvironmentBackground

  let renderer: WebGPURenderer | null = null
  let scene: Scene | null = null
  let camera: PerspectiveCamera | null = null
  let hemisphere: HemisphereLight | null = null
  let keyLight: DirectionalLight | null = null
  let fillLight: DirectionalLight | null = null
  let backgroundPlane: Mesh<PlaneGeometry, MeshBasicMaterial> | null = null
  let projection: FakeProjection | null = null
  let orbit: ReturnType<typeof useOrbitCameraControl> | null = null
  let models: ReturnType<typeof useModelLoader> | null = null
  let demos: DemoSceneManager | null = null
  let pipeline: DisplayPipeline | null = null
  let pipelineBuilds = 0
  const clips = usePlusAnimation()
  const zoomHooks: ZoomTimerHooks = {}
  const common = sceneControls(clips, () => orbit)
  let presentation: DemoPresentation | null = null
  let loadToken = 0
  const gate = createRenderGate()
  let disposed = false

  // The source texture itself is the scene environment here (the renderer prefilters it); a new
  // environment is taken up by applying the quality set again.
  const environment = createEnvironmentState({ tag: TAG, scene: () => scene, apply: () => void applyRenderQuality() })

  // Background media.
  let mediaTexture: Texture | null = null
  let mediaKey = ''
  let mediaIsVideo = false
  let backgroundToken = 0

  // Frame loop.
  let running = false
  let frame = 0
  let last = 0
  let lastDt = 0

  const demoActive = () => currentAssetType.value === 'demo' && presentation !== null

  function canvas(): HTMLCanvasElement {
    if (!canvasRef.value) throw new Error('canvas is not mounted')
    return canvasRef.value
  }

  function styleCanvas(el: HTMLCanvasElement): void {
    el.style.width = '100%'
    el.style.height = '100%'
    el.style.display = 'block'
    el.style.background = 'transparent'
  }

  // ---- background ----------------------------------------------------------------------------
  function fitPlane(): void {
    if (!backgroundPlane || !camera) return
    const plane = backgroundPlane
    plane.visible = !!mediaTexture && !demoActive()
    const image = mediaTexture?.image as Parameters<typeof mediaAspect>[0]
    const fit = fitBackgroundPlane({ fov: camera.fov, aspect: camera.aspect, far: camera.far }, mediaAspect(image))
    plane.position.set(0, 0, -fit.distance)
    plane.scale.set(fit.width, fit.height, 1)
  }

  function applyBackground(): void {
    if (!scene) return
    const demo = demoActive()
    scene.background = showBackground && !demo && environment.resolved ? environment.resolved.sourceTexture : null
    scene.backgroundIntensity = webGpuPipelineSettings.backgroundIntensity
    const mediaShown = !!mediaTexture && !demo
    scene.backgroundBlurriness = mediaShown ? 0 : scene.background ? webGpuPipelineSettings.backgroundBlurriness : 0
    if (backgroundPlane && backgroundPlane.material.map !== mediaTexture) {
      backgroundPlane.material.map = mediaTexture
      backgroundPlane.material.needsUpdate = true
    }
    fitPlane()
    environment.applyRotation(environment.appliedRotation)
  }

  function dropMedia(): void {
    mediaTexture?.dispose()
    mediaTexture = null
    mediaKey = ''
    mediaIsVideo = false
  }

  async function setBackgroundMedia(media: BackgroundMedia | null = null): Promise<BackgroundMedia | null> {
    const mine = ++backgroundToken
    if (media?.type === 'video' && media.element) {
      const video = media.element
      if (!isVideoReady(video)) {
        dropMedia()
        applyBackground()
        try {
          await waitForVideoReady(video)
        } catch (error) {
          if (mine === backgroundToken) console.warn(`${TAG} 背景视频尚未就绪，已回退为透明背景:`, error)
          return media
        }
        if (mine !== backgroundToken || disposed) return media
      }
      const key = videoMediaKey(media.src, video)
      if (!(mediaIsVideo && mediaKey === key && mediaTexture)) {
        dropMedia()
        const t = new VideoTexture(video)
        t.colorSpace = SRGBColorSpace
        t.minFilter = t.magFilter = LinearFilter
        t.generateMipmaps = false
        mediaTexture = t
        mediaKey = key
        mediaIsVideo = true
      }
      mediaTexture.needsUpdate = true
      applyBackground()
      return media
    }
    if (media?.type === 'image') {
      const src = String(media.src ?? '').trim()
      if (!src) {
        dropMedia()
        applyBackground()
        return media
      }
      const key = `image:${src}`
      if (!mediaIsVideo && mediaKey === key && mediaTexture) {
        applyBackground()
        return media
      }
      const t = await new TextureLoader().loadAsync(src)
      t.colorSpace = SRGBColorSpace
      if (mine !== backgroundToken || disposed) {
        t.dispose()
        return media
      }
      dropMedia()
      mediaTexture = t
      mediaKey = key
      applyBackground()
      return media
    }
    dropMedia()
    applyBackground()
    return media
  }

  // ---- quality -------------------------------------------------------------------------------
  function prepareMaterial(m: AnyMaterial, environmentIntensity: number): void {
    if (typeof m.envMapIntensity === 'number') {
      const base = typeof m.userData[BASE_ENV_INTENSITY] === 'number' ? (m.userData[BASE_ENV_INTENSITY] as number) : 1
      m.envMapIntensity = base * environmentIntensity
    }
    fixTransparency(m)
    m.needsUpdate = true
  }

  function applyRenderQuality(next: RenderQuality = renderQuality.value): RenderQuality {
    const previous = renderQuality.value
    renderQuality.value = next
    if (!renderer || !scene) return next
    gate.request()
    if (pipeline && pipelineNeedsRebuild(previous, next)) buildPipeline()
    const demo = demoActive()
    renderer.outputColorSpace = SRGBColorSpace
    renderer.toneMapping = demo ? NoToneMapping : NeutralToneMapping
    renderer.toneMappingExposure = demo ? 1 : next.exposure
    renderer.shadowMap.enabled = !demo && webGpuPipelineSettings.useShadows
    renderer.shadowMap.type = PCFShadowMap
    if (demo) {
      const p = presentation!
      renderer.setClearColor(p.clearColor, Number.isFinite(p.clearAlpha) ? p.clearAlpha : 1)
    } else {
      renderer.setClearColor(0x000000, 0)
    }
    scene.environment = demo ? null : (environment.resolved?.sourceTexture ?? null)
    scene.environmentIntensity = demo ? 0 : next.environmentIntensity
    applyBackground()
    if (hemisphere) hemisphere.intensity = 0
    if (fillLight) fillLight.intensity = demo ? 0 : next.fillLightIntensity
    if (keyLight) {
      keyLight.intensity = demo ? 0 : next.keyLightIntensity
      keyLight.castShadow = !demo && keyLight.intensity > 0
      keyLight.shadow.radius = next.shadowSoftness
    }
    projection?.applyOpacity()
    pipeline?.apply(next)
    const model = currentModel.value
    model?.traverse((node) => {
      const mesh = node as Mesh
      if (!mesh.isMesh) return
      mesh.castShadow = mesh.receiveShadow = webGpuPipelineSettings.useShadows
    })
    for (const m of materialsOf(model)) prepareMaterial(m, next.environmentIntensity)
    return next
  }

  // ---- pipeline ------------------------------------------------------------------------------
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

  // ---- environment ---------------------------------------------------------------------------
  function setEnvironmentBackgroundVisible(flag: unknown): boolean {
    showBackground = flag === true
    applyBackground()
    return showBackground
  }

  // ---- frame loop and size -------------------------------------------------------------------
  function resize(): void {
    if (!renderer || !camera) return
    const el = canvas()
    const { width, height } = viewportSize(el)
    camera.aspect = width / height
    camera.updateProjectionMatrix()
    renderer.setPixelRatio(pixelRatio)
    renderer.setSize(width, height, false)
    styleCanvas(el)
    fitPlane()
    gate.request()
  }
  const onWindowResize = () => resize()

  function tick(now: number): void {
    if (!running) return
    frame = requestAnimationFrame(tick)
    const dt = Math.min(0.1, Math.max(0, (now - last) / 1000))
    last = now
    lastDt = dt
    if (!renderer || !scene || !camera) return
    clips.update(dt)
    orbit?.update(dt)
    demos?.update(dt)
    common.runFrameCallbacks(dt)
    if (mediaIsVideo && mediaTexture) {
      mediaTexture.needsUpdate = true
      fitPlane()
      gate.request()
    }
    projection?.update()
    // While a model loads only what asks for it is drawn (the background video at a low rate).
    if (!gate.shouldRender(now)) return
    if (demoActive() && presentation!.useDirectRender !== false) renderer.render(scene, camera)
    else pipeline?.render()
  }

  // ---- init ----------------------------------------------------------------------------------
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

    const r = markRaw(new WebGPURenderer({ canvas: el, antialias: false, alpha: true }))
    renderer = r
    try {
      await r.init()
    } catch (error) {
      const nav = typeof navigator === 'undefined' ? undefined : (navigator as { gpu?: unknown })
      throw nav?.gpu ? error : new Error(WEBGPU_BACKEND_UNAVAILABLE)
    }
    if (disposed) throw new Error('scene disposed during init')
    if (!(r.backend as { isWebGPUBackend?: boolean }).isWebGPUBackend) throw new Error(WEBGPU_BACKEND_UNAVAILABLE)

    r.setPixelRatio(pixelRatio)
    r.setSize(width, height, false)
    styleCanvas(el)
    environment.start()

    const q = renderQuality.value
    hemisphere = new HemisphereLight(0xffffff, 0xffffff, q.hemisphereLightIntensity)
    hemisphere.position.set(0, 5, 0)
    keyLight = new DirectionalLight(0xffffff, q.keyLightIntensity)
    keyLight.position.set(6, 8, 5)
    const stand = new Object3D()
    stand.position.set(0, 0.5, 0)
    keyLight.target = stand
    const shadow = keyLight.shadow
    shadow.mapSize.set(2048, 2048)
    shadow.radius = q.shadowSoftness
    shadow.bias = -0.00008
    shadow.normalBias = 0.018
    Object.assign(shadow.camera, { left: -8, right: 8, top: 8, bottom: -8, near: 0.1, far: 80 })
    shadow.camera.updateProjectionMatrix()
    fillLight = new DirectionalLight(0xffffff, q.fillLightIntensity)
    fillLight.position.set(-6, 4, -5)
    s.add(hemisphere, keyLight, stand, fillLight, fillLight.target)
    projection = createFakeProjection(s, () => ({ model: currentModel.value, assetType: currentAssetType.value }))

    const planeMaterial = new MeshBasicMaterial({ color: 0xffffff, depthTest: false, depthWrite: false, fog: false, toneMapped: false })
    backgroundPlane = new Mesh(new PlaneGeometry(1, 1), planeMaterial)
    backgroundPlane.name = 'ViewerBackgroundPlane'
    backgroundPlane.renderOrder = -10000
    backgroundPlane.frustumCulled = false
    backgroundPlane.visible = false
    cam.add(backgroundPlane)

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
    running = true
    last = performance.now()
    frame = requestAnimationFrame(tick)
    return { scene: s, camera: cam, renderer: r, controls: orbit.controls }
  }

  // ---- models and demos ----------------------------------------------------------------------
  function emptyHolders(): void {
    currentModel.value = null
    currentModelPath.value = null
  }

  function homeLens(): void {
    if (!camera) return
    camera.fov = HOME_CAMERA.fov
    camera.near = HOME_CAMERA.near
    camera.far = HOME_CAMERA.far
    camera.updateProjectionMatrix()
  }

  async function loadModel(path: string, opts: ModelLoadOptions = {}): Promise<Object3D | null> {
    if (!models || !renderer) throw new Error('scene is not initialised')
    clearBuiltinDemoScene()
    const mine = ++loadToken
    const previous = currentModel.value
    const model = await gate.during(models.load(path, { ...opts, preserveMaterials: true, protectedModels: [previous] }))
    if (!model || mine !== loadToken || disposed || !renderer) return model
    if (previous && previous !== model) previous.visible = false
    restoreBasePose(model)
    const anisotropy = renderer.getMaxAnisotropy?.() || 1
    for (const m of materialsOf(model)) {
      for (const slot of TEXTURE_SLOTS) {
        const t = m[slot] as Texture | null | undefined
        if (t && (t as { isTexture?: boolean }).isTexture) t.anisotropy = anisotropy
      }
      for (const slot of ['map', 'emissiveMap'] as const) {
        const t = m[slot] as Texture | null | undefined
        if (t) t.colorSpace = SRGBColorSpace
      }
      if (typeof m.envMapIntensity === 'number' && typeof m.userData[BASE_ENV_INTENSITY] !== 'number')
        m.userData[BASE_ENV_INTENSITY] = Math.max(m.envMapIntensity, 1)
      fixTransparency(m)
    }
    homeLens()
    model.visible = true
    currentModel.value = markRaw(model)
    currentModelPath.value = path || null
    currentAssetType.value = 'model'
    models.setActivePath(path)
    models.trimCache({ protectedModels: [model] })
    clips.init(model, (opts.animConfig as never) ?? null)
    applyRenderQuality(opts.renderQuality ?? renderQuality.value)
    projection?.update(true)
    return model
  }

  function preloadModel(path: string, opts: ModelLoadOptions = {}): Promise<Object3D | null> {
    if (!models) return Promise.resolve(null)
    return models.preload(path, { ...opts, preserveMaterials: true, protectedModels: [currentModel.value, ...(opts.protectedModels ?? [])] })
  }

  async function loadBuiltinDemoScene(name: string, opts: DemoLoadOptions = {}) {
    if (!demos) throw new Error('Builtin demo manager unavailable')
    const manager = demos
    const mine = ++loadToken
    if (currentModel.value) currentModel.value.visible = false
    clips.dispose()
    models?.setActivePath(null)
    emptyHolders()
    const result = await manager.load(name)
    // A model load or exhibit switch that came meanwhile wins: this demo is taken away again.
    if (!result || mine !== loadToken || disposed) {
      if (result && manager.activeGroup === result.group) manager.clear()
      return result
    }
    presentation = { ...defaultDemoPresentation, ...(result.presentation ?? {}) }
    currentAssetType.value = 'demo'
    projection?.hide()
    applyRenderQuality(opts.renderQuality ?? renderQuality.value)
    fitPlane()
    return { sceneKey: result.sceneKey, group: result.group, presentation }
  }

  function clearBuiltinDemoScene(): null {
    if (!demos) return null
    demos.clear()
    presentation = null
    if (currentAssetType.value === 'demo') {
      currentAssetType.value = 'none'
      emptyHolders()
    }
    homeLens()
    applyRenderQuality()
    fitPlane()
    return null
  }

  function resetForExhibitSwitch(): void {
    if (!camera) return
    clearBuiltinDemoScene()
    homeLens()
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
    backgroundToken++
    loadToken++
    window.removeEventListener('resize', onWindowResize)
    running = false
    cancelAnimationFrame(frame)
    zoomHooks.clearResetTimer?.()
    zoomHooks.clearShrinkBounceTimer?.()
    common.frameCallbacks.clear()
    demos?.dispose()
    orbit?.dispose()
    clips.dispose()
    models?.dispose()
    pipeline?.dispose()
    dropMedia()
    environment.dispose()
    projection?.dispose()
    if (backgroundPlane) {
      backgroundPlane.removeFromParent()
      backgroundPlane.geometry.dispose()
      backgroundPlane.material.dispose()
    }
    renderer?.dispose()
    emptyHolders()
    currentAssetType.value = 'none'
    presentation = null
    demos = null
    orbit = null
    models = null
    pipeline = null
    projection = null
    backgroundPlane = null
    hemisphere = keyLight = fillLight = null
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
    loadModel,
    preloadModel,
    loadGaussianSplat: async (_path: string, _opts?: SplatLoadOptions): Promise<Object3D | null> => {
      throw new Error('Gaussian splats are only supported in WebGL mode')
    },
    updateCurrentGaussianTransform: (_transform: SplatTransform) => null,
    loadBuiltinDemoScene,
    clearBuiltinDemoScene,
    applyRenderQuality,
    setBackgroundMedia,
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
      return presentation
    },
    get backgroundPlane() {
      return backgroundPlane
    },
    get fakeProjection() {
      return projection
    },
  })
}

export type WebGpuThreeScene = ReturnType<typeof useWebGpuThreeScene>
