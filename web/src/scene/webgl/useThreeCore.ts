// Renderer, scene, camera and environment lighting of the WebGL display path.
import {
  PCFSoftShadowMap,
  PMREMGenerator,
  PerspectiveCamera,
  SRGBColorSpace,
  NoToneMapping,
  Scene,
  WebGLRenderer,
  type WebGLRenderTarget,
} from 'three'
import { RoomEnvironment } from 'three/examples/jsm/environments/RoomEnvironment.js'
import { createEnvironmentState } from '../environmentState'
import { HOME_CAMERA } from '../homeCamera'
import { normalizeRenderPixelRatio } from '../renderQuality'
import { viewportSize } from '../viewport'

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
  const room = new RoomEnvironment()
  const roomTarget = pmrem.fromScene(room, 0.04)
  room.dispose?.()
  scene.environment = roomTarget.texture

  // The WebGL path lights with a prefiltered copy of the environment's source texture.
  let prefiltered: WebGLRenderTarget | null = null
  const environment = createEnvironmentState({
    tag: '[useThreeCore]',
    scene: () => scene,
    apply(result) {
      prefiltered?.dispose()
      prefiltered = pmrem.fromEquirectangular(result.sourceTexture)
      scene.environment = prefiltered.texture
      applyBackground()
    },
  })
  environment.start()

  function applyBackground(): void {
    scene.background = showBackground && environment.resolved ? environment.resolved.sourceTexture : null
  }
  applyBackground()
  environment.applyRotation(0)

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

  function dispose(): void {
    environment.dispose()
    prefiltered?.dispose()
    prefiltered = null
    roomTarget.dispose()
    pmrem.dispose()
    renderer.dispose()
  }

  function getEnvironmentDebugState() {
    return {
      renderer: 'webgl',
      currentEnvironmentPath: environment.currentPath,
      ...environment.debugState(scene.environment),
      showEnvironmentBackground: showBackground,
    }
  }

  return {
    renderer,
    scene,
    camera,
    setEnvironmentSources: environment.setEnvironmentSources,
    loadEnvironmentMap: environment.loadEnvironmentMap,
    setEnvironmentRotation: environment.setEnvironmentRotation,
    setEnvironmentBackgroundVisible,
    setPixelRatio,
    resize,
    dispose,
    getEnvironmentDebugState,
    get pixelRatio() {
      return pixelRatio
    },
    get currentEnvironmentPath() {
      return environment.currentPath
    },
    get appliedRotation() {
      return environment.appliedRotation
    },
    get sources() {
      return environment.sources
    },
  }
}

export type ThreeCore = ReturnType<typeof useThreeCore>
