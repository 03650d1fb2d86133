// The showcase camera: fixed elevation, the model turns on drag, zooms by scaling, and turns by
// itself after a pause; the demo scenes switch on a free presentation orbit.
import { Vector3, type Camera, type Object3D, type WebGLRenderer } from 'three'
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js'
import type { ShallowRef } from 'vue'
import { createModelDrag } from './orbitDrag'
import {
  FIXED_POLAR_ANGLE,
  ZOOM_MAX,
  ZOOM_MIN,
  autoRotateStep,
  pinchZoom,
  resolveCameraSettings,
  wheelZoom,
  type CameraSettings,
  type PresentationOrbitSettings,
} from './orbitMath'
import { createModelZoom } from './orbitZoom'
import { createPresentationOrbit } from './presentationOrbit'

export interface ZoomTimerHooks {
  clearResetTimer?: () => void
  clearShrinkBounceTimer?: () => void
}

type Vec = { x: number; y: number; z: number }

export function useOrbitCameraControl(camera: Camera, renderer: WebGLRenderer, options?: Partial<CameraSettings> | null) {
  const settings = resolveCameraSettings(options)
  const canvas = renderer.domElement
  let controls: OrbitControls | null = null
  let autoRotateTimer: ReturnType<typeof setTimeout> | null = null
  let zoomEnabled = true
  let suppressed = false
  let autoRotateActive = false
  let modelRef: ShallowRef<Object3D | null> | null = null
  let pivot: Vector3 | null = null
  const pointers = new Map<number, { x: number; y: number }>()
  let pinchStartDistance = 0
  let pinchStartZoom = 1
  let pinching = false
  const listeners: [EventTarget, string, EventListener, AddEventListenerOptions?][] = []
  const shownModel = () => modelRef?.value ?? null
  const zoom = createModelZoom(settings, shownModel)
  const drag = createModelDrag(canvas, shownModel, () => pivot)
  const presentation = createPresentationOrbit(() => controls)
  const { currentZoom, zoomTo, afterZoom, clearResetTimer, clearShrinkBounceTimer } = zoom

  const listen = (target: EventTarget, type: string, fn: EventListener, opts?: AddEventListenerOptions) => {
    target.addEventListener(type, fn, opts)
    listeners.push([target, type, fn, opts])
  }

  const clearAutoRotateTimer = () => {
    if (autoRotateTimer) clearTimeout(autoRotateTimer)
    autoRotateTimer = null
  }

  function onInteraction(): void {
    clearAutoRotateTimer()
    autoRotateActive = false
    if (settings.enableAutoRotate && !suppressed) {
      autoRotateTimer = setTimeout(() => {
        autoRotateTimer = null
        autoRotateActive = settings.enableAutoRotate && !suppressed
      }, settings.autoRotateDelay)
    }
  }

  function init(): OrbitControls {
    controls = new OrbitControls(camera, canvas)
    controls.target.set(0, 0, 0)
    controls.enableDamping = true
    controls.touches = { ONE: null, TWO: null } as unknown as OrbitControls['touches']
    controls.mouseButtons = { LEFT: null, MIDDLE: null, RIGHT: null } as unknown as OrbitControls['mouseButtons']
    controls.enableRotate = false
    controls.enableZoom = false
    controls.enablePan = false
    controls.minPolarAngle = FIXED_POLAR_ANGLE
    controls.maxPolarAngle = FIXED_POLAR_ANGLE
    controls.rotateSpeed = settings.rotateSpeed
    controls.autoRotate = false
    controls.autoRotateSpeed = settings.autoRotateSpeed
    for (const type of ['mousedown', 'touchstart', 'wheel']) listen(canvas, type, onInteraction, { passive: true })
    onInteraction()
    return controls
  }

  function onWheel(event: Event): void {
    if (presentation.enabled) return
    const e = event as WheelEvent
    e.preventDefault()
    const model = shownModel()
    if (!zoomEnabled || !model) return
    const next = wheelZoom(currentZoom(model), e.deltaY)
    zoomTo(model, next, 0.3)
    clearResetTimer()
    clearShrinkBounceTimer()
    afterZoom(next)
  }

  const distance = () => {
    const [a, b] = [...pointers.values()]
    return Math.hypot(a.x - b.x, a.y - b.y) || 1
  }

  function onPointerDown(event: Event): void {
    const e = event as PointerEvent
    const mouse = e.pointerType === 'mouse'
    if (presentation.enabled || (mouse && e.button !== 0)) return
    try {
      canvas.setPointerCapture(e.pointerId)
    } catch {
      /* capture is a nicety */
    }
    if (mouse) {
      drag.start(e)
      return
    }
    pointers.set(e.pointerId, drag.relative(e))
    if (pointers.size === 1) {
      drag.start(e)
    } else if (pointers.size === 2) {
      drag.cancel()
      const model = shownModel()
      if (zoomEnabled && model) {
        pinchStartDistance = distance()
        pinchStartZoom = currentZoom(model)
        pinching = true
        clearResetTimer()
      } else {
        pinching = false
      }
    }
  }

  function onPointerMove(event: Event): void {
    const e = event as PointerEvent
    if (e.pointerType === 'mouse') {
      if (drag.owns(e.pointerId)) {
        e.preventDefault()
        drag.move(e)
      }
      return
    }
    const model = shownModel()
    if (!pointers.has(e.pointerId) || !model) return
    pointers.set(e.pointerId, drag.relative(e))
    if (pointers.size === 2 && zoomEnabled && pinching) {
      zoomTo(model, pinchZoom(pinchStartZoom, pinchStartDistance, distance()), 0.08)
    } else if (pointers.size === 1) {
      drag.move(e)
    }
  }

  function onPointerUp(event: Event): void {
    const e = event as PointerEvent
    try {
      canvas.releasePointerCapture(e.pointerId)
    } catch {
      /* not captured */
    }
    if (drag.owns(e.pointerId)) drag.cancel()
    if (e.pointerType === 'mouse') return
    pointers.delete(e.pointerId)
    if (pointers.size < 2) {
      pinching = false
      const model = shownModel()
      if (model) afterZoom(currentZoom(model))
    }
  }

  function initZoomControl(holder: ShallowRef<Object3D | null>, hooks: ZoomTimerHooks = {}) {
    modelRef = holder
    hooks.clearResetTimer = clearResetTimer
    hooks.clearShrinkBounceTimer = clearShrinkBounceTimer
    const handlers = { onWheel, onPointerDown, onPointerMove, onPointerUp }
    listen(canvas, 'wheel', onWheel, { passive: false })
    listen(canvas, 'pointerdown', onPointerDown)
    listen(canvas, 'pointermove', onPointerMove)
    listen(canvas, 'pointerup', onPointerUp)
    listen(canvas, 'pointercancel', onPointerUp)
    return { handlers }
  }

  function setZoomEnabled(flag: unknown): void {
    zoomEnabled = flag !== false
    if (!zoomEnabled) {
      clearResetTimer()
      clearShrinkBounceTimer()
    }
  }

  function setRotationPivot(point: Partial<Vec> | null | undefined): Vec | null {
    const ok = point && [point.x, point.y, point.z].every((v) => typeof v === 'number' && Number.isFinite(v))
    pivot = ok ? new Vector3(point!.x, point!.y, point!.z) : null
    return pivot ? { x: pivot.x, y: pivot.y, z: pivot.z } : null
  }

  function setAutoRotateSuppressed(flag: unknown): boolean {
    suppressed = flag === true
    clearAutoRotateTimer()
    if (suppressed) autoRotateActive = false
    else onInteraction()
    return suppressed
  }

  function setAutoRotateActive(flag: unknown): boolean {
    clearAutoRotateTimer()
    autoRotateActive = !settings.enableAutoRotate || suppressed ? false : flag === true
    return autoRotateActive
  }

  const setPresentationOrbitEnabled = (flag: unknown, orbit?: PresentationOrbitSettings | null): boolean => presentation.setEnabled(flag, orbit)
  const stopScaleTween = () => zoom.stopScaleTween()

  function update(dt: number): void {
    zoom.update(performance.now())
    if (!controls) return
    controls.autoRotate = false
    controls.update()
    const model = modelRef?.value
    if (autoRotateActive && !suppressed && model) model.rotation.y += autoRotateStep(settings.autoRotateSpeed, dt)
  }

  function dispose(): void {
    clearAutoRotateTimer()
    zoom.dispose()
    for (const [target, type, fn, opts] of listeners.splice(0)) target.removeEventListener(type, fn, opts)
    controls?.dispose()
    controls = null
  }

  return {
    init,
    initZoomControl,
    setZoomEnabled,
    setRotationPivot,
    setAutoRotateSuppressed,
    setAutoRotateActive,
    setPresentationOrbitEnabled,
    stopScaleTween,
    update,
    dispose,
    get controls() {
      return controls
    },
    get autoRotateActive() {
      return autoRotateActive
    },
    get presentationOrbitEnabled() {
      return presentation.enabled
    },
    get zoomEnabled() {
      return zoomEnabled
    },
    zoomLimits: { min: ZOOM_MIN, max: ZOOM_MAX },
  }
}

export type OrbitCameraControl = ReturnType<typeof useOrbitCameraControl>
