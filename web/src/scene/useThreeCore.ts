// Renderer, scene, camera and environment lighting of the WebGL display path.
import {
  Euler,
  MathUtils,
  PCFSoftShadowMap,
  PMREMGenerator,
  PerspectiveCamera,
  SRGBColorSpace,
  NoToneMapping,
  Scene,
  WebGLRenderer,
  type Texture,
  type WebGLRenderTarget,
} from 'three'
import { RoomEnvironment } from 'three/examples/jsm/environments/RoomEnvironment.js'
import { createEnvironmentResolver, type EnvironmentSources, type ResolvedEnvironment } from './environmentResolver'
import { DEFAULT_ENVIRONMENT_PATH, clampEnvironmentRotation, environmentBlendWeights, normalizeEnvironmentPath } from './environmentPaths'
import { normalizeRenderPixelRatio } from './renderQuality'
import { viewportSize } from './viewport'

export const HOME_CAMERA = Object.freeze({ fov: 50, near: 0.1, far: 100, position: [7, 1, 9] as const, target: [0, 0, 0] as const })

export interface RememberedSources {
  exhibitHdrPath: string
  exhibitHdrRotation: number
  backgroundHdrPath: string
}

export function useThreeCore(canvas: HTMLCanvasElement, options: { renderPixelRatio?: unknown; showEnvironmentBackground?: boolean }) {
  const { width, height } = viewportSize(canvas)
  let pixelRatio = normalizeRenderPixelRatio(options.renderPixelRatio, 1)
  let showBackground = options.showEnvironmentBackground === true
  const renderer = new WebGLRenderer({ canvas, antialias: true, alpha: true })
  renderer.setClearColor(0xff0000, 0)
  renderer.setPixelRatio(pixelRatio)
  renderer.setSize(width, height)
  renderer.shadowMap.enabled = true
  renderer.shadowMap.type = PCFSoftShadowMap
  renderer.toneMapping = NoToneMapping
  renderer.outputColorSpace = SRGBColorSpace

  const scene = new Scene()
  const camera = new PerspectiveCamera(HOME_CAMERA.fov, width / height, HOME_CAMERA.near, HOME_CAMERA.far)
  camera.position.set(...HOME_CAMERA.position)
  scene.add(camera)

  const pmrem = new PMREMGenerator(renderer)
  const resolver = createEnvironmentResolver({ defaultEnvironmentPath: DEFAULT_ENVIRONMENT_PATH })
  const room = new RoomEnvironment()
  const roomTarget = pmrem.fromScene(room, 0.04)
  room.dispose?.()
  scene.environment = roomTarget.texture

  const sources: RememberedSources = { exhibitHdrPath: DEFAULT_ENVIRONMENT_PATH, exhibitHdrRotation: 0, backgroundHdrPath: '' }
  let currentPath = DEFAULT_ENVIRONMENT_PATH
  let appliedRotation = 0
  let resolved: ResolvedEnvironment | null = null
  let prefiltered: WebGLRenderTarget | null = null
  let token = 0

  function applyRotation(degrees: number): void {
    appliedRotation = degrees
    const r = new Euler(0, MathUtils.degToRad(degrees), 0)
    scene.environmentRotation.copy(r)
    scene.backgroundRotation.copy(r)
  }

  function applyBackground(): void {
    scene.background = showBackground && resolved ? resolved.sourceTexture : null
  }
  applyBackground()
  applyRotation(0)

  async function setEnvironmentSources(given: EnvironmentSources = {}): Promise<Texture> {
    sources.exhibitHdrPath = normalizeEnvironmentPath(given.exhibitHdrPath, sources.exhibitHdrPath || DEFAULT_ENVIRONMENT_PATH)
    sources.exhibitHdrRotation = clampEnvironmentRotation(given.exhibitHdrRotation, sources.exhibitHdrRotation)
    if (given.backgroundHdrPath !== undefined) sources.backgroundHdrPath = normalizeEnvironmentPath(given.backgroundHdrPath, '')
    const mine = ++token
    let result: ResolvedEnvironment
    try {
      result = await resolver.resolveEnvironmentSources({ ...sources })
    } catch (error) {
      if (!sources.backgroundHdrPath) throw error
      console.warn('[useThreeCore] 背景 HDR 加载失败，已回退为仅使用展品 HDR:', sources.backgroundHdrPath, error)
      sources.backgroundHdrPath = ''
      result = await resolver.resolveEnvironmentSources({ ...sources })
    }
    if (mine !== token || disposed) {
      result.dispose()
      return result.sourceTexture
    }
    resolved?.dispose()
    prefiltered?.dispose()
    resolved = result
    prefiltered = pmrem.fromEquirectangular(result.sourceTexture)
    scene.environment = prefiltered.texture
    currentPath = sources.exhibitHdrPath
    applyBackground()
    applyRotation(result.appliedRotation)
    return result.sourceTexture
  }

  function loadEnvironmentMap(path: string = DEFAULT_ENVIRONMENT_PATH): Promise<Texture> {
    currentPath = normalizeEnvironmentPath(path, DEFAULT_ENVIRONMENT_PATH)
    return setEnvironmentSources({ exhibitHdrPath: currentPath })
  }

  function setEnvironmentRotation(degrees: unknown = 0): number {
    const t = clampEnvironmentRotation(degrees, appliedRotation)
    sources.exhibitHdrRotation = t
    if (sources.backgroundHdrPath) {
      appliedRotation = t
      setEnvironmentSources({ exhibitHdrRotation: t }).catch((error) => console.warn('[useThreeCore] 更新环境旋转失败:', error))
      return t
    }
    applyRotation(t)
    return t
  }

  function setEnvironmentBackgroundVisible(flag: unknown): boolean {
    showBackground = flag === true
    applyBackground()
    return showBackground
  }

  function setPixelRatio(value: unknown): number {
    pixelRatio = normalizeRenderPixelRatio(value, pixelRatio)
    return pixelRatio
  }

  function resize(): { width: number; height: number } {
    const size = viewportSize(canvas)
    camera.aspect = size.width / size.height
    camera.updateProjectionMatrix()
    renderer.setPixelRatio(pixelRatio)
    renderer.setSize(size.width, size.height)
    return size
  }

  let disposed = false
  function dispose(): void {
    disposed = true
    token++
    resolved?.dispose()
    resolved = null
    prefiltered?.dispose()
    prefiltered = null
    roomTarget.dispose()
    resolver.dispose()
    pmrem.dispose()
    renderer.dispose()
  }

  function getEnvironmentDebugState() {
    const texture = resolved?.sourceTexture ?? null
    const image = texture?.image as { width?: number; height?: number } | undefined
    return {
      renderer: 'webgl',
      currentEnvironmentPath: currentPath,
      currentEnvironmentRotation: appliedRotation,
      currentEnvironmentSources: { ...sources },
      resolvedExhibitHdrPath: resolved?.exhibitHdrPath ?? sources.exhibitHdrPath,
      resolvedBackgroundHdrPath: resolved?.backgroundHdrPath ?? sources.backgroundHdrPath,
      blendActive: resolved?.blendActive ?? false,
      blendMode: resolved?.blendMode ?? 'exhibit-only',
      blendWeights: resolved?.blendWeights ?? environmentBlendWeights,
      sourceTextureKind: !texture ? 'none' : (texture as { isCanvasTexture?: boolean }).isCanvasTexture ? 'canvas' : 'texture',
      sourceTextureSize: image && image.width && image.height ? { width: image.width, height: image.height } : null,
      hasSceneEnvironment: !!scene.environment,
      sceneEnvironmentUuid: scene.environment?.uuid ?? null,
      showEnvironmentBackground: showBackground,
    }
  }

  return {
    renderer,
    scene,
    camera,
    setEnvironmentSources,
    loadEnvironmentMap,
    setEnvironmentRotation,
    setEnvironmentBackgroundVisible,
    setPixelRatio,
    resize,
    dispose,
    getEnvironmentDebugState,
    get pixelRatio() {
      return pixelRatio
    },
    get currentEnvironmentPath() {
      return currentPath
    },
    get appliedRotation() {
      return appliedRotation
    },
    get sources() {
      return sources
    },
  }
}

export type ThreeCore = ReturnType<typeof useThreeCore>
