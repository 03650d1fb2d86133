// Test page: mounts the adaptive scene the way the display page will and exposes helpers.
import { ref } from 'vue'
import { useAdaptiveThreeScene } from '../../src/scene/useAdaptiveThreeScene'
import { renderModelThumbnail, thumbnailsRunning } from '../../src/scene/renderModelThumbnail'
import { makeGlb, publishFixtures } from './fixtures'
import { bareLoadToFirstFrame } from './bare'
import { makeDisplay } from './display'
import { pressureBench, projectionBench, stateBench } from './displayFeatures'

const canvasRef = ref<HTMLCanvasElement | null>(document.querySelector('canvas'))
const scene = useAdaptiveThreeScene(canvasRef, {
  preferredRenderMode: 'gpu',
  cameraSettings: { enableAutoRotate: false, autoRestoreDelay: 600000 },
})
const replaced: string[] = []
scene.onCanvasReplaced((c) => replaced.push(c.className))

// Pixels of the last drawn frame, read right after the scene's own frame has rendered.
function readPixels(points: [number, number][]): Promise<number[][]> {
  return new Promise((resolve) =>
    requestAnimationFrame(() => {
      const renderer = scene.renderer as unknown as { getContext(): WebGL2RenderingContext; domElement: HTMLCanvasElement }
      const gl = renderer.getContext()
      const out: number[][] = []
      const buf = new Uint8Array(4)
      for (const [fx, fy] of points) {
        gl.readPixels(Math.floor(fx * gl.drawingBufferWidth), Math.floor(fy * gl.drawingBufferHeight), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, buf)
        out.push([...buf])
      }
      resolve(out)
    }),
  )
}

const nextFrames = (n: number) =>
  new Promise<void>((resolve) => {
    const step = () => (--n <= 0 ? resolve() : requestAnimationFrame(step))
    requestAnimationFrame(step)
  })

async function bigGlbUrl(megabytes: number): Promise<string> {
  // Dense boxes: about 1 MB of GLB per 60-segment box.
  const meshes = Math.max(1, Math.round(megabytes / 0.97))
  const bytes = await makeGlb(meshes, 200, 60)
  return URL.createObjectURL(new Blob([bytes], { type: 'model/gltf-binary' }))
}

Object.assign(window, {
  threeScene: scene,
  sceneTest: {
    canvasRef,
    replaced,
    readPixels,
    nextFrames,
    renderModelThumbnail,
    thumbnailsRunning,
    publishFixtures,
    bigGlbUrl,
    bareLoadToFirstFrame,
    makeDisplay: (urls: string[]) => makeDisplay(scene as never, urls),
    displayFeatures: {
      pressure: (swap = false) => pressureBench(scene as never, swap),
      projection: (swap = false) => projectionBench(scene as never, nextFrames, swap),
      state: (swap = false) => stateBench(scene as never, swap),
    },
  },
})
;(window as unknown as { sceneReady: Promise<void> }).sceneReady = scene.init().then(() => undefined)
