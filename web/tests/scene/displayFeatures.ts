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

// Runs the pair's two sides in the order the round asks for (the runner swaps it every round), so
// neither side always pays for running first.
async function inOrder<A, B>(swap: boolean, a: () => A | Promise<A>, b: () => B | Promise<B>): Promise<[A, B]> {
  if (!swap) {
    const first = await a()
    return [first, await b()]
  }
  const second = await b()
  return [await a(), second]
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

export async function pressureBench(scene: AdaptiveThreeScene, swap = false) {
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
  const [bareMs, estimateMs] = await inOrder(
    swap,
    () => time(bare, 5),
    () => time(estimate, 5),
  )
  return { bare: bareMs, estimate: estimateMs, meshes: root.children.length }
}

/** Mean frame time of the scene's loop with one projection pass of 100 anchored points, and with an empty callback. */
export async function projectionBench(scene: AdaptiveThreeScene, nextFrames: (n: number) => Promise<void>, swap = false) {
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
  const [emptyFrame, [projectedFrame, pass]] = await inOrder(
    swap,
    async () => {
      scene.addFrameCallback(empty)
      const ms = await frames()
      scene.removeFrameCallback(empty)
      return ms
    },
    async () => {
      display.plus.buildAnnotatedPoints(points, model)
      const ms = await frames()
      const onePass = time(() => display.plus.projectAnnotatedPoints(), 500)
      display.plus.clearAnnotatedPoints()
      return [ms, onePass] as const
    },
  )
  return { emptyFrame, projectedFrame, pass, points: model.children.length }
}

export async function stateBench(scene: AdaptiveThreeScene, swap = false) {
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
  const [buildMs, plainMs] = await inOrder(
    swap,
    () => time(build, 50),
    () => time(plain, 50),
  )
  return { build: buildMs, plain: plainMs, exhibits: list.length }
}
