// The two performance overlays: render diagnostics sampled every 500 ms and the mesh-pressure
// estimate every 260 ms while shown; both computed outside the scene's frame callbacks.
import type { Camera, Object3D } from 'three'
import { reactive, unref, watch } from 'vue'
import type { DisplayContext } from '../state'
import { pageViewport } from '../viewport'
import { applyProbe, initialDiagnostics, nextFps, probeAdapter, sampleRenderer, type SceneLike } from './diagnostics'
import { estimateMeshPressure } from './pressure'
import { emptySummary, type HeatCell, type HotspotPoint } from './pressureReport'

export const SAMPLE_MS = 500
export const PRESSURE_MS = 260

export function usePerfOverlays(
  ctx: DisplayContext,
  gpu: () => unknown = () => (typeof navigator === 'undefined' ? undefined : (navigator as { gpu?: unknown }).gpu),
) {
  const { state } = ctx
  const diagnostics = reactive(initialDiagnostics())
  const pressure = reactive({ points: [] as HotspotPoint[], cells: [] as HeatCell[], summary: emptySummary() })
  let fps = 0
  let lastSample = -Infinity
  let samplePending = false
  let lastPressure = -Infinity
  let pressurePending = false
  let started = false
  const stops: (() => void)[] = []

  const scene = () => ctx.scene
  const renderer = () => unref(scene()?.renderer) as Parameters<typeof sampleRenderer>[1]

  function sample(): void {
    samplePending = false
    lastSample = performance.now()
    sampleRenderer(diagnostics, renderer(), scene() as unknown as SceneLike)
  }

  function onDiagnosticsFrame(dt: number): void {
    if (dt > 0) {
      fps = nextFps(fps, dt)
      diagnostics.fpsText = fps.toFixed(1)
      diagnostics.frameMsText = `${(dt * 1000).toFixed(1)} ms`
    }
    if (!samplePending && performance.now() - lastSample >= SAMPLE_MS) {
      samplePending = true
      queueMicrotask(sample)
    }
  }

  function clearPressure(): void {
    pressure.points = []
    pressure.cells = []
    pressure.summary = emptySummary()
  }

  function computePressure(): void {
    pressurePending = false
    lastPressure = performance.now()
    const root = unref(scene()?.currentModel) as Object3D | null | undefined
    const camera = unref(scene()?.camera) as Camera | null | undefined
    const { width, height } = pageViewport(scene()?.canvas as HTMLCanvasElement | null, state.pageScale)
    if (!root || !camera || width <= 1 || height <= 1) return clearPressure()
    const observed = diagnostics.drawCallsText === '-' ? Number.NaN : Number(diagnostics.drawCallsText)
    Object.assign(pressure, estimateMeshPressure({ root, camera, width, height, observedDrawCalls: observed }))
  }

  function onPressureFrame(): void {
    if (!state.overlays.pressure || pressurePending || performance.now() - lastPressure < PRESSURE_MS) return
    pressurePending = true
    queueMicrotask(computePressure)
  }

  async function probe(): Promise<void> {
    sample()
    applyProbe(diagnostics, await probeAdapter(gpu() as Parameters<typeof probeAdapter>[0]))
  }

  function start(): void {
    if (started || !scene()) return
    started = true
    scene()!.addFrameCallback(onDiagnosticsFrame)
    scene()!.addFrameCallback(onPressureFrame)
    void probe()
    if (state.overlays.pressure) computePressure()
    stops.push(
      watch(
        () => state.overlays.perf,
        (on) => on && void probe(),
      ),
      watch(
        () => state.overlays.pressure,
        (on) => (on ? computePressure() : clearPressure()),
      ),
    )
  }

  function dispose(): void {
    if (started) {
      scene()?.removeFrameCallback(onDiagnosticsFrame)
      scene()?.removeFrameCallback(onPressureFrame)
    }
    started = false
    for (const stop of stops.splice(0)) stop()
  }

  return { diagnostics, pressure, start, dispose, probe, computePressure }
}

export type PerfOverlays = ReturnType<typeof usePerfOverlays>
