// WebGPU test page: the adaptive scene preferring GPU, with the created WebGPU scene kept at hand.
import { NeutralToneMapping, NoToneMapping, RenderTarget, Vector2, WebGPURenderer, type StorageInstancedBufferAttribute } from 'three/webgpu'
import { Fn, storage, uint, vec3 } from 'three/tsl'
import { BoxGeometry, DirectionalLight, Mesh, MeshStandardMaterial, PerspectiveCamera, Scene } from 'three'
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js'
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js'
import { ref } from 'vue'
import type { DisplayScene } from '../../../src/scene/displayScene'
import { useAdaptiveThreeScene } from '../../../src/scene/useAdaptiveThreeScene'
import { useThreeScene } from '../../../src/scene/webgl/useThreeScene'
import { useWebGpuThreeScene, type WebGpuThreeScene } from '../../../src/scene/webgpu/useWebGpuThreeScene'
import { makeGlb, publishFixtures } from '../fixtures'
import { normalizeRenderQuality } from '../../../src/scene/renderQuality'
import { createDisplayPipeline } from '../../../src/scene/webgpu/webGpuPipeline'

const canvasRef = ref<HTMLCanvasElement | null>(document.querySelector('canvas'))
const created: WebGpuThreeScene[] = []
// Headless chromium's software adapter cannot present a WebGPU canvas (the swap chain's shared
// image is refused and the device is lost), so each WebGPU scene draws into a render target of
// the canvas's size instead, set before its first frame. Everything else runs as on a screen.
let output: RenderTarget | null = null
function redirect<S extends DisplayScene>(scene: S): S {
  const init = scene.init
  scene.init = async (path?: string) => {
    const result = await init(path)
    const renderer = scene.renderer as WebGPURenderer
    const size = renderer.getDrawingBufferSize(new Vector2())
    output = new RenderTarget(size.width, size.height)
    renderer.setOutputRenderTarget(output)
    return result
  }
  return scene
}

const scene = useAdaptiveThreeScene(
  canvasRef,
  { preferredRenderMode: 'gpu', cameraSettings: { enableAutoRotate: false, autoRestoreDelay: 600000 } },
  {
    webgpu: (r, o) => {
      const s = redirect(useWebGpuThreeScene(r, o))
      created.push(s)
      return s
    },
    webgl: (r, o) => useThreeScene(r, o),
  },
)

// A presented canvas paces the frame loop: a frame is not started while the GPU still works on
// earlier ones. Without presentation the software adapter's queue would grow without end, so the
// page's animation frames wait for the submitted work first.
const nativeRequest = window.requestAnimationFrame.bind(window)
const nativeCancel = window.cancelAnimationFrame.bind(window)
const waiting = new Map<number, number>()
let frameId = 0
window.requestAnimationFrame = (callback: FrameRequestCallback): number => {
  const id = ++frameId
  const device = (scene.renderer as { backend?: { device?: { queue: { onSubmittedWorkDone(): Promise<void> } } } } | null)?.backend?.device
  waiting.set(id, 0)
  const run = () => {
    if (!waiting.has(id)) return
    waiting.set(
      id,
      nativeRequest((time) => waiting.delete(id) && callback(time)),
    )
  }
  if (device) device.queue.onSubmittedWorkDone().then(run, run)
  else run()
  return id
}
window.cancelAnimationFrame = (id: number): void => {
  const native = waiting.get(id)
  waiting.delete(id)
  if (native) nativeCancel(native)
}

const nextFrames = (n: number) =>
  new Promise<void>((resolve) => {
    const step = () => (--n <= 0 ? resolve() : requestAnimationFrame(step))
    requestAnimationFrame(step)
  })

// The last drawn frame, RGBA rows from the top left.
async function readFrame(): Promise<{ width: number; height: number; data: Uint8Array }> {
  await nextFrames(1)
  const renderer = scene.renderer as WebGPURenderer
  const t = output!
  const data = (await renderer.readRenderTargetPixelsAsync(t, 0, 0, t.width, t.height)) as Uint8Array
  return { width: t.width, height: t.height, data }
}

// RGBA of the drawn frame at fractions of its width and height.
async function readPixels(points: [number, number][]): Promise<number[][]> {
  const f = await readFrame()
  return points.map(([fx, fy]) => {
    const o = (Math.floor(fy * f.height) * f.width + Math.floor(fx * f.width)) * 4
    return [...f.data.slice(o, o + 4)]
  })
}

// A solid-colour PNG data URL of the given size, for background images of known aspect.
function imageUrl(width: number, height: number, color = '#40a060'): string {
  const c = document.createElement('canvas')
  c.width = width
  c.height = height
  const ctx = c.getContext('2d')!
  ctx.fillStyle = color
  ctx.fillRect(0, 0, width, height)
  return c.toDataURL('image/png')
}

// Moves one particle of the particle demo on the GPU, through a storage view of its buffer.
function placeParticle(index: number, position: [number, number, number]): void {
  const sprites = scene.scene!.getObjectByName('BuiltinDemoParticlesSprites') as unknown as {
    count: number
    material: { positionNode: { value: ConstructorParameters<typeof StorageInstancedBufferAttribute>[0] } }
  }
  const buffer = storage(sprites.material.positionNode.value as never, 'vec3', sprites.count)
  const move = Fn(() => {
    buffer.element(uint(index)).assign(vec3(...position))
  })().compute(1)
  ;(scene.renderer as WebGPURenderer).compute(move)
}

// A GLB of one 2 x 1 x 1 box without animation, for exact footprints.
async function staticGlbUrl(): Promise<string> {
  const scene = new Scene()
  scene.add(new Mesh(new BoxGeometry(2, 1, 1), new MeshStandardMaterial({ color: 0x808080 })))
  const bytes = (await new GLTFExporter().parseAsync(scene, { binary: true })) as ArrayBuffer
  return URL.createObjectURL(new Blob([bytes], { type: 'model/gltf-binary' }))
}

// Frame time of the display pipeline (GI, denoise, TRAA) against the same scene drawn directly by
// the same WebGPU renderer without post-processing, each frame waited for on the GPU.
async function benchPipeline({ width = 320, height = 240, frames = 30, warmup = 5 } = {}) {
  const renderer = new WebGPURenderer({ canvas: document.createElement('canvas'), antialias: false, alpha: true })
  await renderer.init()
  renderer.setPixelRatio(1)
  renderer.setSize(width, height, false)
  const target = new RenderTarget(width, height)
  renderer.setOutputRenderTarget(target)
  renderer.toneMapping = NeutralToneMapping
  renderer.shadowMap.enabled = true
  const stage = new Scene()
  const camera = new PerspectiveCamera(50, width / height, 0.1, 100)
  camera.position.set(7, 1, 9)
  camera.lookAt(0, 0, 0)
  stage.add(camera)
  const key = new DirectionalLight(0xffffff, 0.84)
  key.position.set(6, 8, 5)
  key.castShadow = true
  key.shadow.mapSize.set(2048, 2048)
  stage.add(key, new DirectionalLight(0xffffff, 0.46))
  const url = URL.createObjectURL(new Blob([await makeGlb(6, 2, 24)], { type: 'model/gltf-binary' }))
  const model = (await new GLTFLoader().loadAsync(url)).scene
  URL.revokeObjectURL(url)
  model.traverse((n) => ((n as Mesh).isMesh ? ((n as Mesh).castShadow = (n as Mesh).receiveShadow = true) : undefined))
  stage.add(model)
  const pipeline = createDisplayPipeline({ renderer, scene: stage, camera, quality: normalizeRenderQuality({}) })
  const device = (renderer.backend as unknown as { device: { queue: { onSubmittedWorkDone(): Promise<void> } } }).device
  const time = async (draw: () => void) => {
    for (let i = 0; i < warmup; i++) {
      draw()
      await device.queue.onSubmittedWorkDone()
    }
    const t0 = performance.now()
    for (let i = 0; i < frames; i++) {
      draw()
      await device.queue.onSubmittedWorkDone()
    }
    return (performance.now() - t0) / frames
  }
  const directMs = await time(() => renderer.render(stage, camera))
  const pipelineMs = await time(() => pipeline.render())
  pipeline.dispose()
  target.dispose()
  renderer.dispose()
  return { width, height, frames, directMs, pipelineMs }
}

const gpuScene = () => created[created.length - 1]

Object.assign(window, {
  threeScene: scene,
  sceneTest: {
    canvasRef,
    created,
    gpuScene,
    nextFrames,
    readFrame,
    readPixels,
    imageUrl,
    placeParticle,
    staticGlbUrl,
    benchPipeline,
    publishFixtures,
    makeGlb,
    constants: { NeutralToneMapping, NoToneMapping },
  },
})
// The benchmark measures renderers of its own: the page's scene then stays uninitialised.
;(window as unknown as { sceneReady: Promise<void> }).sceneReady = location.search.includes('bench')
  ? Promise.resolve()
  : scene.init().then(() => undefined)
