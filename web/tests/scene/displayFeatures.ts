// Benchmarks of the display page's per-frame and per-change work, in the test page's real scene.
import { BufferAttribute, BufferGeometry, Group, Mesh, MeshStandardMaterial, Object3D, Sphere, type Camera } from 'three'
import { estimateMeshPressure } from '../../src/display/perf/pressure'
import { buildRemoteDisplayState } from '../../src/display/remote/displayState'
import { exhibitEntry } from '../../src/display/navigation'
import type { AdaptiveThreeScene } from '../../src/scene/useAdaptiveThreeScene'
import { makeDisplay } from './display'

const time = (fn: () => void, rounds: number) => {
  const t0 = performance.now()
  for (let i = 0; i < rounds; i++) fn()
  return (performance.now() - t0) / rounds
}

// 10,000 small meshes on a grid in front of the camera, each with its own geometry.
function meshField(count: number): Group {
  const root = new Group()
  const material = new MeshStandardMaterial()
  const side = Math.ceil(Math.sqrt(count))
  for (let i = 0; i < count; i++) {
    const g = new BufferGeometry()
    g.setAttribute('position', new BufferAttribute(new Float32Array([0, 0, 0, 0.05, 0, 0, 0, 0.05, 0]), 3))
    g.setIndex(new BufferAttribute(new Uint32Array(12000 * 3), 1))
    const m = new Mesh(g, material)
    m.position.set(((i % side) / side) * 4 - 2, (Math.floor(i / side) / side) * 3 - 1.5, 0)
    root.add(m)
  }
  return root
}

export function pressureBench(scene: AdaptiveThreeScene) {
  const camera = scene.camera as unknown as Camera
  const root = meshField(10000)
  const sphere = new Sphere()
  const bare = () => {
    root.updateMatrixWorld(true)
    root.traverse((node) => {
      const mesh = node as Mesh
      if (!mesh.isMesh) return
      if (!mesh.geometry.boundingSphere) mesh.geometry.computeBoundingSphere()
      sphere.copy(mesh.geometry.boundingSphere!).applyMatrix4(mesh.matrixWorld)
    })
  }
  bare()
  const estimate = () => void estimateMeshPressure({ root, camera, width: 1280, height: 720, observedDrawCalls: 300 })
  estimate()
  return { bare: time(bare, 5), estimate: time(estimate, 5) }
}

/** Mean frame time of the scene's loop with one projection pass of 100 anchored points, and with an empty callback. */
export async function projectionBench(scene: AdaptiveThreeScene, nextFrames: (n: number) => Promise<void>) {
  const display = makeDisplay(scene, [])
  const model = new Group()
  const points: Record<string, unknown> = {}
  for (let i = 0; i < 100; i++) {
    const node = new Object3D()
    node.name = `p${i}`
    node.position.set((i % 10) / 5 - 1, Math.floor(i / 10) / 5 - 1, 0)
    model.add(node)
    points[`p${i}`] = { info: `点 ${i}`, screenPos: { x: 0.1 + (i % 10) / 12, y: 0.1 + Math.floor(i / 10) / 12 } }
  }
  const frames = async () => {
    await nextFrames(5)
    const t0 = performance.now()
    await nextFrames(120)
    return (performance.now() - t0) / 120
  }
  const empty = () => {}
  scene.addFrameCallback(empty)
  const emptyFrame = await frames()
  scene.removeFrameCallback(empty)
  display.plus.buildAnnotatedPoints(points, model)
  const projectedFrame = await frames()
  const pass = time(() => display.plus.projectAnnotatedPoints(), 500)
  display.plus.clearAnnotatedPoints()
  return { emptyFrame, projectedFrame, pass }
}

export function stateBench(scene: AdaptiveThreeScene) {
  const display = makeDisplay(scene, [])
  display.state.exhibits = Array.from({ length: 1000 }, (_, i) =>
    exhibitEntry({
      id: i + 1,
      projectName: `exhibit_${i}`,
      displayName: `展品 ${i}`,
      preview_path: `/home/op/.local/share/com.vlmr.pvq/sitepack/e${i}/p.png`,
    }),
  )
  const list = display.state.exhibits
  const build = () => void JSON.stringify(buildRemoteDisplayState(display.state, '/main'))
  const plain = () => void JSON.stringify(list)
  build()
  plain()
  return { build: time(build, 50), plain: time(plain, 50) }
}
