// What the WebGPU view shows behind the model: the environment map itself (blurred) or the
// exhibit's background picture or video on a plane kept filling the view at the far end.
import {
  LinearFilter,
  Mesh,
  MeshBasicMaterial,
  PlaneGeometry,
  SRGBColorSpace,
  TextureLoader,
  VideoTexture,
  type PerspectiveCamera,
  type Scene,
  type Texture,
} from 'three/webgpu'
import type { BackgroundMedia } from '../displayScene'
import type { EnvironmentState } from '../environmentState'
import { fitBackgroundPlane, isVideoReady, mediaAspect, videoMediaKey, waitForVideoReady } from './backgroundMedia'
import { webGpuPipelineSettings } from './webGpuPipeline'

export interface BackgroundLayerContext {
  tag: string
  scene: () => Scene | null
  camera: () => PerspectiveCamera | null
  environment: EnvironmentState
  showBackground: () => boolean
  demoActive: () => boolean
  disposed: () => boolean
}

export function createBackgroundLayer(ctx: BackgroundLayerContext) {
  let plane: Mesh<PlaneGeometry, MeshBasicMaterial> | null = null
  let mediaTexture: Texture | null = null
  let mediaKey = ''
  let mediaIsVideo = false
  let token = 0

  function attach(camera: PerspectiveCamera): void {
    const material = new MeshBasicMaterial({ color: 0xffffff, depthTest: false, depthWrite: false, fog: false, toneMapped: false })
    plane = new Mesh(new PlaneGeometry(1, 1), material)
    plane.name = 'ViewerBackgroundPlane'
    plane.renderOrder = -10000
    plane.frustumCulled = false
    plane.visible = false
    camera.add(plane)
  }

  function fit(): void {
    const camera = ctx.camera()
    if (!plane || !camera) return
    plane.visible = !!mediaTexture && !ctx.demoActive()
    const image = mediaTexture?.image as Parameters<typeof mediaAspect>[0]
    const size = fitBackgroundPlane({ fov: camera.fov, aspect: camera.aspect, far: camera.far }, mediaAspect(image))
    plane.position.set(0, 0, -size.distance)
    plane.scale.set(size.width, size.height, 1)
  }

  function apply(): void {
    const scene = ctx.scene()
    if (!scene) return
    const demo = ctx.demoActive()
    const resolved = ctx.environment.resolved
    scene.background = ctx.showBackground() && !demo && resolved ? resolved.sourceTexture : null
    scene.backgroundIntensity = webGpuPipelineSettings.backgroundIntensity
    const mediaShown = !!mediaTexture && !demo
    scene.backgroundBlurriness = mediaShown ? 0 : scene.background ? webGpuPipelineSettings.backgroundBlurriness : 0
    if (plane && plane.material.map !== mediaTexture) {
      plane.material.map = mediaTexture
      plane.material.needsUpdate = true
    }
    fit()
    ctx.environment.applyRotation(ctx.environment.appliedRotation)
  }

  function dropMedia(): void {
    mediaTexture?.dispose()
    mediaTexture = null
    mediaKey = ''
    mediaIsVideo = false
  }

  async function showVideo(media: BackgroundMedia, video: HTMLVideoElement, mine: number): Promise<BackgroundMedia> {
    if (!isVideoReady(video)) {
      dropMedia()
      apply()
      try {
        await waitForVideoReady(video)
      } catch (error) {
        if (mine === token) console.warn(`${ctx.tag} 背景视频尚未就绪，已回退为透明背景:`, error)
        return media
      }
      if (mine !== token || ctx.disposed()) return media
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
    apply()
    return media
  }

  async function showImage(media: BackgroundMedia, mine: number): Promise<BackgroundMedia> {
    const src = String(media.src ?? '').trim()
    if (!src) {
      dropMedia()
      apply()
      return media
    }
    const key = `image:${src}`
    if (!mediaIsVideo && mediaKey === key && mediaTexture) {
      apply()
      return media
    }
    const t = await new TextureLoader().loadAsync(src)
    t.colorSpace = SRGBColorSpace
    if (mine !== token || ctx.disposed()) {
      t.dispose()
      return media
    }
    dropMedia()
    mediaTexture = t
    mediaKey = key
    apply()
    return media
  }

  async function setMedia(media: BackgroundMedia | null = null): Promise<BackgroundMedia | null> {
    const mine = ++token
    if (media?.type === 'video' && media.element) return showVideo(media, media.element, mine)
    if (media?.type === 'image') return showImage(media, mine)
    dropMedia()
    apply()
    return media
  }

  return {
    attach,
    fit,
    apply,
    setMedia,
    // Per frame: a playing video is a new picture each time. True when it asks for a frame.
    advance(): boolean {
      if (!mediaIsVideo || !mediaTexture) return false
      mediaTexture.needsUpdate = true
      fit()
      return true
    },
    dispose(): void {
      token++
      dropMedia()
      if (plane) {
        plane.removeFromParent()
        plane.geometry.dispose()
        plane.material.dispose()
      }
      plane = null
    },
    get plane() {
      return plane
    },
  }
}
