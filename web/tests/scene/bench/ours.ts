// Our contender: the scene mounted as the display page mounts it, each model shown through the
// display's exhibit switch.
import { ref } from 'vue'
import { exhibitEntry } from '../../../src/display/navigation'
import { useAdaptiveThreeScene } from '../../../src/scene/useAdaptiveThreeScene'
import { makeDisplay } from '../display'
import { frameShowing, nextFrame, publishTexturedGlb } from './firstFrame'

const canvasRef = ref<HTMLCanvasElement | null>(document.querySelector('canvas'))
const scene = useAdaptiveThreeScene(canvasRef, {
  preferredRenderMode: 'gpu',
  cameraSettings: { enableAutoRotate: false, autoRestoreDelay: 600000 },
})
const display = makeDisplay(scene as never, [])
const gl = () => (scene.renderer as unknown as { getContext(): WebGL2RenderingContext }).getContext()

// Animation frames that the loop spent waiting for a model instead of drawing the chain.
let onDemandFrames = 0
scene.addFrameCallback(() => {
  if (scene.drawMode === 'onDemand') onDemandFrames++
})

const entries = (urls: string[]) => urls.map((model, i) => exhibitEntry({ projectName: `bench${i}`, model }))

// Switch to exhibit `index` until its first frame; the shown exhibit goes off the screen first, so
// that only the new model can cover the centre.
// Answers the time to the first frame, and to the model being ready to draw.
async function timedSwitch(index: number): Promise<{ ms: number; loadedMs: number }> {
  display.nav.hideCurrentModel()
  await frameShowing(gl, false)
  const start = performance.now()
  await display.show(index)
  const loadedMs = performance.now() - start
  await frameShowing(gl, true)
  return { ms: performance.now() - start, loadedMs }
}

// Load to first frame of one model file (a URL never shown before, so nothing is cached). One
// exhibit only: no neighbours to preload beside the switch.
async function run(url: string): Promise<{ ms: number; loadedMs: number; onDemandFrames: number }> {
  display.state.exhibits = entries([url])
  onDemandFrames = 0
  return { ...(await timedSwitch(0)), onDemandFrames }
}

// A switch to the neighbour that the page preloaded after showing the first of two exhibits; none
// when the page gave the preload up (a model over the cache's byte budget beside the shown one).
async function neighbour(first: string, second: string): Promise<{ ms: number } | null> {
  display.state.exhibits = entries([first, second])
  await timedSwitch(0)
  while (scene.pendingLoads?.size) await new Promise((done) => setTimeout(done, 50))
  if (!scene.modelCache?.has(second)) return null
  return timedSwitch(1)
}

// Steady frame time of the display's loop with the model shown.
async function frameTime(frames = 60): Promise<number> {
  await nextFrame()
  const start = performance.now()
  for (let i = 0; i < frames; i++) await nextFrame()
  return (performance.now() - start) / frames
}

Object.assign(window, { bench: { run, neighbour, frameTime, publishTexturedGlb, mode: () => scene.activeMode } })
export const ready = scene.init().then(() => undefined)
