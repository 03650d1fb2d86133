// Loads environment maps (OpenEXR, Radiance HDR, images) and blends the exhibit map with the
// background's reflection map into one picture.
import {
  CanvasTexture,
  ClampToEdgeWrapping,
  DoubleSide,
  EquirectangularReflectionMapping,
  LinearSRGBColorSpace,
  Mesh,
  MeshBasicMaterial,
  NoToneMapping,
  OrthographicCamera,
  PlaneGeometry,
  RepeatWrapping,
  SRGBColorSpace,
  Scene,
  TextureLoader,
  WebGLRenderer,
  type Texture,
} from 'three'
import { EXRLoader } from 'three/examples/jsm/loaders/EXRLoader.js'
import { HDRLoader } from 'three/examples/jsm/loaders/HDRLoader.js'
import {
  BLENDED_ENVIRONMENT_HEIGHT,
  BLENDED_ENVIRONMENT_WIDTH,
  blendOffsetForRotation,
  clampEnvironmentRotation,
  environmentBlendWeights,
  environmentLoaderKind,
  environmentOverlayOpacity,
  normalizeEnvironmentPath,
  resolveEnvironmentUrl,
} from './environmentPaths'

export interface ResolvedEnvironment {
  exhibitHdrPath: string
  backgroundHdrPath: string
  sourceTexture: Texture
  appliedRotation: number
  blendActive: boolean
  blendMode: 'mixed' | 'exhibit-only'
  blendWeights: typeof environmentBlendWeights
  dispose: () => void
}

export interface EnvironmentSources {
  exhibitHdrPath?: string | null
  exhibitHdrRotation?: number | null
  backgroundHdrPath?: string | null
}

export interface EnvironmentResolver {
  loadEnvironmentTexture: (path?: string) => Promise<Texture>
  resolveEnvironmentSources: (sources: EnvironmentSources) => Promise<ResolvedEnvironment>
  dispose: () => void
}

interface Blender {
  renderer: WebGLRenderer
  scene: Scene
  camera: OrthographicCamera
  base: Mesh<PlaneGeometry, MeshBasicMaterial>
  overlay: Mesh<PlaneGeometry, MeshBasicMaterial>
}

function createBlender(): Blender {
  const canvas = document.createElement('canvas')
  canvas.width = BLENDED_ENVIRONMENT_WIDTH
  canvas.height = BLENDED_ENVIRONMENT_HEIGHT
  const renderer = new WebGLRenderer({ canvas, antialias: false, alpha: false, preserveDrawingBuffer: true })
  renderer.setPixelRatio(1)
  renderer.setSize(BLENDED_ENVIRONMENT_WIDTH, BLENDED_ENVIRONMENT_HEIGHT, false)
  renderer.outputColorSpace = SRGBColorSpace
  renderer.toneMapping = NoToneMapping
  renderer.setClearColor(0x000000, 1)
  const camera = new OrthographicCamera(-1, 1, 1, -1, 0.1, 10)
  camera.position.z = 1
  const plane = (z: number, order: number, transparent: boolean) => {
    const material = new MeshBasicMaterial({
      side: DoubleSide,
      depthTest: false,
      depthWrite: false,
      toneMapped: false,
      transparent,
      opacity: transparent ? environmentOverlayOpacity : 1,
    })
    const mesh = new Mesh(new PlaneGeometry(2, 2), material)
    mesh.position.z = z
    mesh.renderOrder = order
    return mesh
  }
  const scene = new Scene()
  const base = plane(0, 0, false)
  const overlay = plane(0.0001, 1, true)
  scene.add(base, overlay)
  return { renderer, scene, camera, base, overlay }
}

// The blended picture's canvas keeps its pixels until the garbage collector finds it; emptied, it
// gives them back at once.
function releaseCanvasTexture(texture: CanvasTexture): void {
  texture.dispose()
  const canvas = texture.image as HTMLCanvasElement | null
  if (canvas) canvas.width = canvas.height = 0
}

export function createEnvironmentResolver({ defaultEnvironmentPath = '' } = {}): EnvironmentResolver {
  let blender: Blender | null = null

  async function loadEnvironmentTexture(path = ''): Promise<Texture> {
    const p = normalizeEnvironmentPath(path, defaultEnvironmentPath)
    const url = await resolveEnvironmentUrl(p, defaultEnvironmentPath)
    if (!url) throw new Error('Environment texture path is empty')
    let texture: Texture
    const kind = environmentLoaderKind(p)
    if (kind === 'exr' || kind === 'hdr') {
      texture = await (kind === 'exr' ? new EXRLoader() : new HDRLoader()).loadAsync(url)
      texture.colorSpace = LinearSRGBColorSpace
    } else {
      texture = await new TextureLoader().loadAsync(url)
      texture.colorSpace = SRGBColorSpace
    }
    texture.mapping = EquirectangularReflectionMapping
    return texture
  }

  function blend(exhibit: Texture, background: Texture, rotation: number): CanvasTexture {
    blender ??= createBlender()
    const { renderer, scene, camera, base, overlay } = blender
    const baseMap = exhibit.clone()
    baseMap.wrapS = RepeatWrapping
    baseMap.wrapT = ClampToEdgeWrapping
    baseMap.offset.set(blendOffsetForRotation(rotation), 0)
    baseMap.mapping = exhibit.mapping
    baseMap.needsUpdate = true
    const overlayMap = background.clone()
    overlayMap.needsUpdate = true
    base.material.map = baseMap
    overlay.material.map = overlayMap
    base.material.needsUpdate = true
    overlay.material.needsUpdate = true
    renderer.clear()
    renderer.render(scene, camera)
    const copy = document.createElement('canvas')
    copy.width = BLENDED_ENVIRONMENT_WIDTH
    copy.height = BLENDED_ENVIRONMENT_HEIGHT
    copy.getContext('2d')!.drawImage(renderer.domElement, 0, 0)
    base.material.map = null
    overlay.material.map = null
    baseMap.dispose()
    overlayMap.dispose()
    const texture = new CanvasTexture(copy)
    texture.mapping = EquirectangularReflectionMapping
    texture.colorSpace = SRGBColorSpace
    return texture
  }

  async function resolveEnvironmentSources(sources: EnvironmentSources): Promise<ResolvedEnvironment> {
    const exhibitHdrPath = normalizeEnvironmentPath(sources.exhibitHdrPath, defaultEnvironmentPath)
    const backgroundHdrPath = normalizeEnvironmentPath(sources.backgroundHdrPath, '')
    const rotation = clampEnvironmentRotation(sources.exhibitHdrRotation ?? 0, 0)
    const exhibit = await loadEnvironmentTexture(exhibitHdrPath)
    if (!backgroundHdrPath) {
      return {
        exhibitHdrPath,
        backgroundHdrPath: '',
        sourceTexture: exhibit,
        appliedRotation: rotation,
        blendActive: false,
        blendMode: 'exhibit-only',
        blendWeights: environmentBlendWeights,
        dispose: () => exhibit.dispose(),
      }
    }
    let background: Texture
    try {
      background = await loadEnvironmentTexture(backgroundHdrPath)
    } catch (error) {
      exhibit.dispose()
      throw error
    }
    const blended = blend(exhibit, background, rotation)
    return {
      exhibitHdrPath,
      backgroundHdrPath,
      sourceTexture: blended,
      appliedRotation: 0,
      blendActive: true,
      blendMode: 'mixed',
      blendWeights: environmentBlendWeights,
      dispose: () => {
        exhibit.dispose()
        background.dispose()
        releaseCanvasTexture(blended)
      },
    }
  }

  function dispose(): void {
    if (!blender) return
    blender.base.geometry.dispose()
    blender.base.material.dispose()
    blender.overlay.geometry.dispose()
    blender.overlay.material.dispose()
    blender.renderer.dispose()
    blender.renderer.forceContextLoss()
    blender = null
  }

  return { loadEnvironmentTexture, resolveEnvironmentSources, dispose }
}
