// The numbers of the orbit camera: zoom steps, pinch, drag turn, auto rotation, option defaults.

export const ZOOM_MIN = 1
export const ZOOM_MAX = 1.8
export const WHEEL_IN_FACTOR = 1.1
export const WHEEL_OUT_FACTOR = 0.9
export const PINCH_DEAD_ZONE = 0.015
export const DRAG_RADIANS_PER_PIXEL = 0.008
export const FIXED_POLAR_ANGLE = (80 * Math.PI) / 180

export interface CameraSettings {
  rotateSpeed: number
  autoRotateSpeed: number
  autoRotateDelay: number
  autoRestoreDelay: number
  enableAutoRotate: boolean
}

export const defaultCameraSettings: Readonly<CameraSettings> = Object.freeze({
  rotateSpeed: 2.2,
  autoRotateSpeed: 0.8,
  autoRotateDelay: 1000,
  autoRestoreDelay: 5000,
  enableAutoRotate: false,
})

export function resolveCameraSettings(options?: Partial<CameraSettings> | null): CameraSettings {
  const out = { ...defaultCameraSettings }
  if (options) {
    for (const key of Object.keys(out) as (keyof CameraSettings)[]) {
      if (options[key] !== undefined) (out as Record<string, unknown>)[key] = options[key]
    }
  }
  return out
}

export function zoomOf(scaleX: number | undefined, baseX: number): number {
  const base = baseX === 0 ? 1 : baseX
  return (scaleX ?? baseX) / base
}

// A wheel turned away from the user (negative delta) zooms in.
export function wheelZoom(zoom: number, deltaY: number): number {
  return deltaY < 0 ? Math.min(zoom * WHEEL_IN_FACTOR, ZOOM_MAX) : Math.max(zoom * WHEEL_OUT_FACTOR, ZOOM_MIN)
}

export function pinchZoom(startZoom: number, startDistance: number, distance: number): number {
  let ratio = distance / (startDistance || 1)
  if (Math.abs(ratio - 1) <= PINCH_DEAD_ZONE) ratio = 1
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, startZoom * ratio))
}

export function dragYaw(startYaw: number, dx: number): number {
  return startYaw + DRAG_RADIANS_PER_PIXEL * dx
}

// autoRotateSpeed is in turns per minute.
export function autoRotateStep(autoRotateSpeed: number, dt: number): number {
  return ((2 * Math.PI) / 60) * autoRotateSpeed * Math.max(0, dt)
}

export interface PresentationOrbitSettings {
  enableZoom?: boolean
  enablePan?: boolean
  minPolarAngle?: number
  maxPolarAngle?: number
  minAzimuthAngle?: number
  maxAzimuthAngle?: number
  minDistance?: number
  maxDistance?: number
  rotateSpeed?: number
  target?: { x?: unknown; y?: unknown; z?: unknown } | null
}

export interface PresentationControllerConfig {
  enableRotate: true
  enableZoom: boolean
  enablePan: boolean
  minPolarAngle: number
  maxPolarAngle: number
  minAzimuthAngle: number
  maxAzimuthAngle: number
  minDistance: number
  maxDistance: number
  rotateSpeed: number
  target: [number, number, number]
}

const pick = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)
const coord = (value: unknown) => {
  const n = Number(value)
  return Number.isFinite(n) ? n : 0
}

export function presentationControllerConfig(settings?: PresentationOrbitSettings | null): PresentationControllerConfig {
  const s = settings ?? {}
  return {
    enableRotate: true,
    enableZoom: s.enableZoom !== false,
    enablePan: s.enablePan === true,
    minPolarAngle: pick(s.minPolarAngle, 0.15),
    maxPolarAngle: pick(s.maxPolarAngle, Math.PI - 0.15),
    minAzimuthAngle: pick(s.minAzimuthAngle, -Infinity),
    maxAzimuthAngle: pick(s.maxAzimuthAngle, Infinity),
    minDistance: pick(s.minDistance, 1.2),
    maxDistance: pick(s.maxDistance, 24),
    rotateSpeed: pick(s.rotateSpeed, 0.8),
    target: [coord(s.target?.x), coord(s.target?.y), coord(s.target?.z)],
  }
}
