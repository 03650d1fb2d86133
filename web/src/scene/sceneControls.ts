// The operations both display scenes (WebGL and WebGPU) answer the same way: assembly clips,
// frame callbacks and the orbit camera's switches. Each scene spreads these into its interface.
import type { useOrbitCameraControl } from './useOrbitCameraControl'
import type { usePlusAnimation } from './usePlusAnimation'

type Orbit = ReturnType<typeof useOrbitCameraControl>
type FrameCallback = (dt: number) => void

export function sceneControls(clips: ReturnType<typeof usePlusAnimation>, orbit: () => Orbit | null) {
  const frameCallbacks = new Set<FrameCallback>()
  // Remembered so an orbit camera made later (at init) starts with the switch already set.
  let autoRotateSuppressed = false
  return {
    frameCallbacks,
    get autoRotateSuppressed() {
      return autoRotateSuppressed
    },
    runFrameCallbacks(dt: number): void {
      for (const cb of frameCallbacks) cb(dt)
    },
    operations: {
      playDisassemble: (onDone?: () => void) => clips.playDisassemble(onDone),
      playAssemble: (onDone?: () => void) => clips.playAssemble(onDone),
      playIdle: () => clips.playIdle(),
      isPlusMode: () => clips.isInPlusMode(),
      isDisassembled: () => clips.isInDisassembledState(),
      isAnimating: () => clips.isPlayingAnimation(),
      addFrameCallback: (cb: FrameCallback) => void frameCallbacks.add(cb),
      removeFrameCallback: (cb: FrameCallback) => void frameCallbacks.delete(cb),
      setZoomEnabled: (flag: unknown) => orbit()?.setZoomEnabled(flag),
      setRotationPivot: (point: { x: number; y: number; z: number } | null) => orbit()?.setRotationPivot(point) ?? null,
      setAutoRotateSuppressed: (flag: unknown) => {
        autoRotateSuppressed = flag === true
        orbit()?.setAutoRotateSuppressed(autoRotateSuppressed)
        return autoRotateSuppressed
      },
      setAutoRotateActive: (flag: unknown) => orbit()?.setAutoRotateActive(flag) ?? false,
      stopScaleTween: () => void orbit()?.stopScaleTween(),
    },
  }
}
