// The floor: the engine alone, nothing of ours. The same glTF loader; a renderer, camera, room
// environment and stand placement set up as the display's WebGL scene; and for the first frame
// either the same post-processing passes with the same parameters (the display's quality) or one
// plain render. Made on a given canvas, so that the Chromium page and the program's window (where
// it matches the display canvas's drawing size) share it.
import {
  Color,
  HalfFloatType,
  LinearFilter,
  NoToneMapping,
  PCFSoftShadowMap,
  PMREMGenerator,
  PerspectiveCamera,
  RGBAFormat,
  SRGBColorSpace,
  Scene,
  Vector2,
  WebGLRenderTarget,
  WebGLRenderer,
  type Object3D,
} from 'three'
import { RoomEnvironment } from 'three/examples/jsm/environments/RoomEnvironment.js'
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js'
import { EffectComposer } from 'three/examples/jsm/postprocessing/EffectComposer.js'
import { OutputPass } from 'three/examples/jsm/postprocessing/OutputPass.js'
import { RenderPass } from 'three/examples/jsm/postprocessing/RenderPass.js'
import { SAOPass } from 'three/examples/jsm/postprocessing/SAOPass.js'
import { SavePass } from 'three/examples/jsm/postprocessing/SavePass.js'
import { ShaderPass } from 'three/examples/jsm/postprocessing/ShaderPass.js'
import { UnrealBloomPass } from 'three/examples/jsm/postprocessing/UnrealBloomPass.js'
import { CopyShader } from 'three/examples/jsm/shaders/CopyShader.js'
import { centreCovered } from './firstFrame'

export type BareScene = ReturnType<typeof makeBareScene>

export function makeBareScene(canvas: HTMLCanvasElement, width = 640, height = 480) {
  const renderer = new WebGLRenderer({ canvas, antialias: true, alpha: true })
  renderer.setClearColor(0xff0000, 0)
  renderer.setPixelRatio(1)
  renderer.setSize(width, height, false)
  renderer.shadowMap.enabled = true
  renderer.shadowMap.type = PCFSoftShadowMap
  renderer.toneMapping = NoToneMapping
  renderer.outputColorSpace = SRGBColorSpace
  renderer.autoClear = false
  const scene = new Scene()
  const camera = new PerspectiveCamera(50, width / height, 0.1, 100)
  camera.position.set(7, 1, 9)
  camera.lookAt(0, 0, 0)
  scene.environment = new PMREMGenerator(renderer).fromScene(new RoomEnvironment(), 0.04).texture

  const params = { minFilter: LinearFilter, magFilter: LinearFilter, format: RGBAFormat, type: HalfFloatType }
  const composer = new EffectComposer(renderer, new WebGLRenderTarget(width, height, { ...params, samples: 4 }))
  composer.addPass(new RenderPass(scene, camera, null, new Color(0x000000), 0))
  composer.addPass(new SavePass(new WebGLRenderTarget(width, height, params)))
  composer.addPass(new UnrealBloomPass(new Vector2(width, height), 0.4, 0.9, 2))
  const sao = new SAOPass(scene, camera, new Vector2(width, height))
  Object.assign(sao.params, {
    saoBias: 0.04,
    saoIntensity: 0.3,
    saoScale: 18,
    saoKernelRadius: 22,
    saoBlur: true,
    saoBlurRadius: 2,
    saoBlurStdDev: 2,
    saoBlurDepthCutoff: 0.02,
    saoMinResolution: 0,
  })
  composer.addPass(sao)
  // Stands for the display's alpha restore: one full-screen pass of the same cost.
  composer.addPass(new ShaderPass(CopyShader))
  composer.addPass(new OutputPass())
  composer.setSize(width, height)

  const loader = new GLTFLoader()
  let shown: Object3D | null = null

  function draw(chain: boolean): void {
    renderer.setRenderTarget(null)
    renderer.clear(true, true, false)
    if (chain) composer.render()
    else renderer.render(scene, camera)
  }

  function release(root: Object3D): void {
    root.removeFromParent()
    root.traverse((node) => {
      const mesh = node as unknown as {
        geometry?: { dispose(): void }
        material?: { map?: { dispose(): void }; normalMap?: { dispose(): void }; dispose(): void }
      }
      mesh.geometry?.dispose()
      mesh.material?.map?.dispose()
      mesh.material?.normalMap?.dispose()
      mesh.material?.dispose()
    })
  }

  // Load to first frame of one model file; the previous model goes before the clock starts.
  async function run(url: string, chain: boolean): Promise<{ ms: number; loadedMs: number }> {
    if (shown) release(shown)
    shown = null
    draw(chain)
    if (centreCovered(renderer.getContext())) throw new Error('centre covered before the load')
    const start = performance.now()
    const gltf = await loader.loadAsync(url)
    const loadedMs = performance.now() - start
    const root = gltf.scene
    root.position.set(0, 0.5, 0)
    root.scale.setScalar(0.9)
    scene.add(root)
    shown = root
    draw(chain)
    if (!centreCovered(renderer.getContext())) throw new Error('first frame does not show the model')
    return { ms: performance.now() - start, loadedMs }
  }

  // Steady frame time, each frame read back so that it is really drawn.
  function frameTime(chain: boolean, frames = 30): number {
    const gl = renderer.getContext()
    const start = performance.now()
    for (let i = 0; i < frames; i++) {
      draw(chain)
      centreCovered(gl)
    }
    return (performance.now() - start) / frames
  }

  return { run, frameTime }
}
