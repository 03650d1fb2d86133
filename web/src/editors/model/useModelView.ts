// The model editor's 3D view: scene, camera, lights, grid, selection outline, the frame loop and
// the renderer's size.
import * as THREE from 'three'
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js'

export interface ModelView {
  scene: THREE.Scene
  camera: THREE.PerspectiveCamera
  renderer: THREE.WebGLRenderer
  controls: OrbitControls
  selectionBox: THREE.Box3Helper
  resize(): void
  /** Frames the camera on an object: target its sphere centre, distance 2.6 r. */
  frame(object: THREE.Object3D): void
  /** Drops the time that passed while no model was shown. */
  restartClock(): void
  dispose(): void
}

export function createModelView(host: HTMLElement, onFrame: (delta: number) => void): ModelView {
  const scene = new THREE.Scene()
  scene.background = new THREE.Color(0x141414)
  const camera = new THREE.PerspectiveCamera(50, 1, 0.1, 1000)
  camera.position.set(5.4, 3.2, 5.6)
  const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: false, preserveDrawingBuffer: true })
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2))
  renderer.shadowMap.enabled = true
  renderer.outputColorSpace = THREE.SRGBColorSpace
  host.appendChild(renderer.domElement)
  renderer.domElement.classList.add('model-canvas')

  const controls = new OrbitControls(camera, renderer.domElement)
  controls.enableDamping = true
  controls.dampingFactor = 0.08
  controls.rotateSpeed = 0.8
  controls.target.set(0, 1, 0)

  scene.add(new THREE.AmbientLight(0xffffff, 1.2))
  const key = new THREE.DirectionalLight(0xffffff, 1.5)
  key.position.set(6, 9, 5)
  key.castShadow = true
  scene.add(key)
  const fill = new THREE.DirectionalLight(0xf2f2f2, 0.5)
  fill.position.set(-6, 4, -5)
  scene.add(fill)
  const grid = new THREE.GridHelper(14, 14, 0x353535, 0x202020)
  grid.position.y = -0.001
  scene.add(grid)
  const selectionBox = new THREE.Box3Helper(new THREE.Box3(), 0xb8b8b8)
  selectionBox.visible = false
  scene.add(selectionBox)

  const clock = new THREE.Clock()
  let running = true
  function loop() {
    if (!running) return
    requestAnimationFrame(loop)
    onFrame(clock.getDelta())
    controls.update()
    renderer.render(scene, camera)
  }
  requestAnimationFrame(loop)

  function resize() {
    const width = Math.max(1, host.clientWidth)
    const height = Math.max(1, host.clientHeight)
    renderer.setSize(width, height)
    camera.aspect = width / height
    camera.updateProjectionMatrix()
  }
  resize()

  function frame(object: THREE.Object3D) {
    const sphere = new THREE.Box3().setFromObject(object).getBoundingSphere(new THREE.Sphere())
    const r = Math.max(sphere.radius, 1)
    const d = 2.6 * r
    controls.target.copy(sphere.center)
    camera.position.set(sphere.center.x + d, sphere.center.y + 0.6 * r, sphere.center.z + d)
    camera.lookAt(sphere.center)
    controls.update()
  }

  return {
    scene,
    camera,
    renderer,
    controls,
    selectionBox,
    resize,
    frame,
    dispose() {
      running = false
      controls.dispose()
      selectionBox.dispose()
      grid.dispose()
      renderer.dispose()
      renderer.domElement.remove()
    },
    restartClock: () => void clock.getDelta(),
  }
}
