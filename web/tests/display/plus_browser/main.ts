// Test page of the display page's plus mode: its label layer over the adaptive scene, both driven by
// the display's own plus mode, on a real render of a model whose parts are named nodes.
import { createApp, h, ref } from 'vue'
import { BoxGeometry, Group, Mesh, MeshStandardMaterial, Vector3, type Camera, type Object3D } from 'three'
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js'
import PlusLayer from '../../../src/display/plus/PlusLayer.vue'
import { noEditorHooks } from '../../../src/display/editorHooks'
import type { AnnotatedPoint } from '../../../src/display/plus/points'
import { useAdaptiveThreeScene, type AdaptiveThreeScene } from '../../../src/scene/useAdaptiveThreeScene'
import { makeDisplay } from '../../scene/display'

const canvasRef = ref<HTMLCanvasElement | null>(document.querySelector('canvas'))
const scene = useAdaptiveThreeScene(canvasRef, {
  preferredRenderMode: 'webgl',
  cameraSettings: { enableAutoRotate: false, autoRestoreDelay: 600000 },
})
const display = makeDisplay(scene as unknown as AdaptiveThreeScene, [])
const { state, plus } = display
const hooks = noEditorHooks()
createApp({ render: () => h(PlusLayer, { state, plus, hooks, catalogueShown: false }) }).mount('#layer')

const stage = document.querySelector('#stage') as HTMLElement
const model = () => (scene.currentModel?.value ?? null) as Object3D | null
const camera = () => scene.camera as unknown as Camera
const point = (id: string) => state.annotatedPoints.find((p) => p.id === id) as AnnotatedPoint

const nextFrames = (n: number) =>
  new Promise<void>((resolve) => {
    const step = () => (--n <= 0 ? resolve() : requestAnimationFrame(step))
    requestAnimationFrame(step)
  })

const worldOf = (name: string) => model()!.getObjectByName(name)!.getWorldPosition(new Vector3()).toArray()

/** Where a named node of the shown model projects on the stage, in pixels. */
function anchorOnStage(name: string): { x: number; y: number } {
  const v = new Vector3(...worldOf(name)).project(camera())
  return { x: ((v.x + 1) / 2) * stage.clientWidth, y: ((1 - v.y) / 2) * stage.clientHeight }
}

/** The alpha of the drawn frame at stage pixels (0 where nothing was drawn over the clear colour). */
function alphaAt(points: { x: number; y: number }[]): Promise<number[]> {
  return new Promise((resolve) =>
    requestAnimationFrame(() => {
      const gl = (scene.renderer as unknown as { getContext(): WebGL2RenderingContext }).getContext()
      const buf = new Uint8Array(4)
      resolve(
        points.map(({ x, y }) => {
          const fx = x / stage.clientWidth
          const fy = 1 - y / stage.clientHeight
          gl.readPixels(Math.floor(fx * gl.drawingBufferWidth), Math.floor(fy * gl.drawingBufferHeight), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, buf)
          return buf[3]
        }),
      )
    }),
  )
}

/** The label box and the leader line of a point as drawn, relative to the stage. */
function drawn(id: string) {
  const base = stage.getBoundingClientRect()
  const label = document.querySelector(`[data-test="label-${id}"]`) as HTMLElement | null
  const dot = document.querySelector(`[data-test="leader-${id}"] circle`)
  const line = document.querySelector(`[data-test="leader-${id}"] line`)
  if (!label || !dot || !line) return null
  const r = label.getBoundingClientRect()
  return {
    left: r.left - base.left,
    right: r.right - base.left,
    middle: r.top + r.height / 2 - base.top,
    isRight: label.classList.contains('is-right'),
    text: label.innerText,
    start: { x: Number(dot.getAttribute('cx')), y: Number(dot.getAttribute('cy')) },
    end: { x: Number(line.getAttribute('x2')), y: Number(line.getAttribute('y2')) },
  }
}

/** Records one point's placement after each frame's projection (the recorder runs after it). */
function record(id: string) {
  const log: { side: number; right: boolean; x: number }[] = []
  const cb = () => {
    const p = point(id)
    log.push({ side: p.sideProgress, right: p.attachRight, x: p.lineStart.x })
  }
  scene.addFrameCallback(cb)
  return { log, stop: () => scene.removeFrameCallback(cb) }
}

// part0, part1 and part2 two units apart along x: named nodes of a still GLB made by the engine's exporter.
async function partsGlb(): Promise<ArrayBuffer> {
  const root = new Group()
  root.name = 'exhibit'
  ;[0xc04020, 0x20c040, 0x2040c0].forEach((color, i) => {
    const mesh = new Mesh(new BoxGeometry(0.8, 0.8, 0.8), new MeshStandardMaterial({ color }))
    mesh.name = `part${i}`
    mesh.position.set(2 * (i - 1), 0, 0)
    root.add(mesh)
  })
  return (await new GLTFExporter().parseAsync(root, { binary: true })) as ArrayBuffer
}

async function loadParts(): Promise<void> {
  const url = URL.createObjectURL(new Blob([await partsGlb()], { type: 'model/gltf-binary' }))
  await scene.loadModel(url)
  await nextFrames(3)
}

Object.assign(window, {
  threeScene: scene,
  displayTest: { state, plus, point, nextFrames, anchorOnStage, alphaAt, drawn, record, loadParts, model, worldOf },
})
;(window as unknown as { displayReady: Promise<void> }).displayReady = scene.init().then(() => undefined)
