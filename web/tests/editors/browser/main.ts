// Test page of the editors: their render, history and model routines in a real browser.
import * as THREE from 'three'
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js'
import { fullCrop } from '../../../src/editors/image/document'
import { encodeEdit, renderEdit, type RenderInput } from '../../../src/editors/image/render'
import { createHistory } from '../../../src/editors/model/history'
import { loadGlb, releaseModel } from '../../../src/editors/model/useModelLoader'
import { createModelView } from '../../../src/editors/model/useModelView'
import { useModelEditor } from '../../../src/editors/model/useModelEditor'
import { useModelPointer } from '../../../src/editors/model/useModelPointer'
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js'
import { bareLoadToFirstFrame } from '../../scene/bare'
import { makeGlb } from '../../scene/fixtures'

async function put(name: string, bytes: ArrayBuffer | Uint8Array): Promise<string> {
  const r = await fetch(`/fixtures/${name}`, { method: 'PUT', body: bytes as BodyInit })
  if (!r.ok) throw new Error(`upload ${name}: ${r.status}`)
  return `${location.origin}/fixtures/${name}`
}

/** A w x h image: left half opaque red, right half transparent, a green top-left corner. */
function testImage(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement('canvas')
  c.width = w
  c.height = h
  const g = c.getContext('2d')!
  g.fillStyle = '#ff0000'
  g.fillRect(0, 0, w / 2, h)
  g.fillStyle = '#00ff00'
  g.fillRect(0, 0, w / 4, h / 4)
  return c
}

function pixel(canvas: HTMLCanvasElement, x: number, y: number): number[] {
  return [...canvas.getContext('2d')!.getImageData(x, y, 1, 1).data]
}

async function decode(bytes: Uint8Array, type: string): Promise<HTMLCanvasElement> {
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type }))
  const c = document.createElement('canvas')
  c.width = bitmap.width
  c.height = bitmap.height
  c.getContext('2d')!.drawImage(bitmap, 0, 0)
  return c
}

function input(source: CanvasImageSource, w: number, h: number, over: Partial<RenderInput> = {}): RenderInput {
  return {
    source,
    width: w,
    height: h,
    crop: fullCrop(w, h),
    flip: { horizontal: false, vertical: false },
    adjustments: { brightness: 0, contrast: 0, saturation: 0 },
    format: 'png',
    ...over,
  }
}

const imageTests = {
  /** Flip before the crop: the crop of the right half after a horizontal flip shows the red half. */
  flippedCrop() {
    const src = testImage(200, 100)
    const out = renderEdit(input(src, 200, 100, { flip: { horizontal: true, vertical: false }, crop: { x: 100, y: 0, width: 100, height: 100 } }))
    return { size: [out.width, out.height], inner: pixel(out, 20, 80), corner: pixel(out, 95, 5) }
  },
  darkened() {
    const out = renderEdit(input(testImage(200, 100), 200, 100, { adjustments: { brightness: -0.5, contrast: 0, saturation: 0 } }))
    return pixel(out, 60, 80)
  },
  async jpegAndPng() {
    const src = testImage(200, 100)
    const jpeg = await encodeEdit(input(src, 200, 100, { format: 'jpg' }), 100, false)
    const png = await encodeEdit(input(src, 200, 100, { format: 'png' }), 100, false)
    return {
      jpeg: pixel(await decode(jpeg.image, 'image/jpeg'), 150, 50),
      png: pixel(await decode(png.image, 'image/png'), 150, 50),
    }
  },
  async quarterOfBigCrop() {
    const src = testImage(4200, 3200)
    const r = await encodeEdit(input(src, 4200, 3200, { crop: { x: 100, y: 100, width: 4000, height: 3000 } }), 25, true)
    const image = await decode(r.image, 'image/png')
    const thumb = await decode(r.thumbnail!, 'image/jpeg')
    return { image: [image.width, image.height], thumbnail: [thumb.width, thumb.height] }
  },
}

const modelTests = {
  /** The editor loads through its own path, frames the camera and picks the mesh under the centre. */
  async loadFrameAndPick() {
    const url = await put('pick.glb', await boxGlb(100))
    const editor = useModelEditor({ assetPath: url, assetName: 'pick.glb' })
    const host = document.getElementById('view')!
    const view = createModelView(host, (delta) => editor.onFrame(delta))
    editor.attachView(view)
    await editor.load()
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    const pointer = useModelPointer(editor, () => view)
    const rect = view.renderer.domElement.getBoundingClientRect()
    const hit = pointer.pick(rect.left + rect.width / 2, rect.top + rect.height / 2)
    const miss = pointer.pick(rect.left + 2, rect.top + 2)
    const result = { status: editor.status.value, hit: hit?.name ?? null, miss: miss?.name ?? null, nodes: editor.stats.value.objectCount }
    editor.unmount()
    view.dispose()
    return result
  },

  async fitAndExport() {
    const url = await put('multi.glb', await makeGlb(2, 200))
    const model = await loadGlb(url, () => {})
    const bigUrl = await put('big-box.glb', await boxGlb(100))
    const big = await loadGlb(bigUrl, () => {})
    const box = new THREE.Box3().setFromObject(big.root)
    const size = box.getSize(new THREE.Vector3())
    const exported = (await new GLTFExporter().parseAsync(big.scene, {
      binary: true,
      onlyVisible: false,
      maxTextureSize: 4096,
      animations: big.clips,
    })) as ArrayBuffer
    const again = await new GLTFLoader().parseAsync(exported, '')
    const againSize = new THREE.Box3().setFromObject(again.scene).getSize(new THREE.Vector3())
    const multiExport = (await new GLTFExporter().parseAsync(model.scene, {
      binary: true,
      onlyVisible: false,
      animations: model.clips,
    })) as ArrayBuffer
    const multiAgain = await new GLTFLoader().parseAsync(multiExport, '')
    const result = {
      shownLargest: Math.max(size.x, size.y, size.z),
      shownBottom: box.min.y,
      exportedLargest: Math.max(againSize.x, againSize.y, againSize.z),
      clips: model.clips.length,
      exportedClips: multiAgain.animations.length,
      exportedDuration: multiAgain.animations[0]?.duration ?? 0,
      duration: model.clips[0]?.duration ?? 0,
    }
    releaseModel(model)
    releaseModel(big)
    return result
  },
}

async function boxGlb(size: number): Promise<ArrayBuffer> {
  const scene = new THREE.Scene()
  const mesh = new THREE.Mesh(new THREE.BoxGeometry(size, size / 2, size / 4), new THREE.MeshStandardMaterial())
  mesh.name = 'big'
  scene.add(mesh)
  return (await new GLTFExporter().parseAsync(scene, { binary: true })) as ArrayBuffer
}

// Both sides of a pair, timed in the order the round asks for: the runner alternates it, so
// neither side always pays for running first.
async function pair(bareFirst: boolean, ours: () => Promise<number> | number, bare: () => Promise<number> | number) {
  if (bareFirst) {
    const b = await bare()
    return { ours: await ours(), bare: b }
  }
  const o = await ours()
  return { ours: o, bare: await bare() }
}

const since = (t0: number) => performance.now() - t0

const bench = {
  async saveVsBare(bareFirst = false) {
    const src = testImage(4000, 3000)
    const times = await pair(
      bareFirst,
      async () => {
        const t0 = performance.now()
        await encodeEdit(input(src, 4000, 3000), 100, false)
        return since(t0)
      },
      async () => {
        const t0 = performance.now()
        const c = document.createElement('canvas')
        c.width = 4000
        c.height = 3000
        c.getContext('2d')!.drawImage(src, 0, 0)
        await new Promise((r) => c.toBlob(r, 'image/png', 0.92))
        return since(t0)
      },
    )
    return { pixels: `${src.width}x${src.height}`, ...times }
  },
  undoVsPush(bareFirst = false) {
    const noop = () => {}
    // Each side repeated, so that the bare pushes (well under the page clock's 0.1 ms) measure at all.
    const repeats = 100
    const perRun = (t0: number) => since(t0) / repeats
    return pair(
      bareFirst,
      () => {
        const t0 = performance.now()
        for (let r = 0; r < repeats; r++) {
          let t = 0
          const history = createHistory(() => (t += 1))
          for (let i = 0; i < 10000; i++) history.record({ label: '位置 X', mergeKey: `k${i % 7}`, undo: noop, redo: noop })
        }
        return perRun(t0)
      },
      () => {
        const t0 = performance.now()
        for (let r = 0; r < repeats; r++) {
          const plain: unknown[] = []
          for (let i = 0; i < 10000; i++) plain.push({ label: '位置 X', undo: noop, redo: noop, timestamp: i })
          if (plain.length !== 10000) throw new Error('pushes lost')
        }
        return perRun(t0)
      },
    )
  },
  async loadVsBare(bareFirst = false) {
    const url = await put('bench.glb', await makeGlb(21, 200, 60))
    const size = (await (await fetch(url)).arrayBuffer()).byteLength
    // Each side loads under an address of its own (the server ignores the query): no cache shared.
    const times = await pair(
      bareFirst,
      async () => {
        const host = document.getElementById('view')!
        const view = createModelView(host, () => {})
        const t0 = performance.now()
        const model = await loadGlb(`${url}?ours`, () => {})
        view.scene.add(model.root)
        view.renderer.render(view.scene, view.camera)
        view.renderer.getContext().finish()
        const ms = since(t0)
        releaseModel(model)
        view.dispose()
        return ms
      },
      async () => (await bareLoadToFirstFrame(`${url}?bare`)).ms,
    )
    return { size, ...times }
  },
}

Object.assign(window, { imageTests, modelTests, editorBench: bench, editorsReady: true })
