// The floor for the benchmarks: the engine's glTF loader and plain renders, nothing of ours.
import { PerspectiveCamera, Scene, WebGLRenderer } from 'three'
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js'

export async function bareLoadToFirstFrame(url: string, width = 640, height = 480): Promise<{ ms: number; frameMs: number }> {
  const canvas = document.createElement('canvas')
  const renderer = new WebGLRenderer({ canvas, antialias: true, alpha: true })
  renderer.setSize(width, height, false)
  const scene = new Scene()
  const camera = new PerspectiveCamera(50, width / height, 0.1, 100)
  camera.position.set(7, 1, 9)
  camera.lookAt(0, 0, 0)
  const start = performance.now()
  const gltf = await new GLTFLoader().loadAsync(url)
  scene.add(gltf.scene)
  renderer.render(scene, camera)
  renderer.getContext().finish()
  const ms = performance.now() - start
  const frames = 30
  const t0 = performance.now()
  const gl = renderer.getContext()
  const pixel = new Uint8Array(4)
  // Reading a pixel waits for each frame to be drawn (finish() alone may return early).
  for (let i = 0; i < frames; i++) {
    renderer.render(scene, camera)
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel)
  }
  const frameMs = (performance.now() - t0) / frames
  renderer.dispose()
  renderer.forceContextLoss()
  return { ms, frameMs }
}
