// The showcase camera: fixed elevation, the model turns on drag, zooms by scaling, and turns by
// itself after a pause; the demo scenes switch on a free presentation orbit.
import { Easing, Group as TweenGroup, Tween } from '@tweenjs/tween.js'
import { MOUSE, TOUCH, Vector3, type Camera, type Object3D, type WebGLRenderer } from 'three'
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js'
import type { ShallowRef } from 'vue'
import {
  FIXED_POLAR_ANGLE,
  ZOOM_MAX,
  ZOOM_MIN,
  autoRotateStep,
  dragYaw,
  pinchZoom,
  presentationControllerConfig,
  resolveCameraSettings,
  wheelZoom,
  zoomOf,
  type CameraSettings,
  type PresentationOrbitSettings,
} from './orbitMath'

export interface ZoomTimerHooks {
  clearResetTimer?: () => void
  clearShrinkBounceTimer?: () => void
}

type Vec = { x: number; y: number; z: number }

interface DragRecord {
  pointerId: number
  startX: number
  position: Vector3
  startYaw: number
  startRoll: number
  pitch: number
  pivotWorld: Vector3 | null
  pivotLocal: Vector3 | null
}

// The controller settings the presentation orbit replaces, saved to put back when it ends.
const ORBIT_LIMIT_KEYS = [
  'enableRotate',
  'enableZoom',
  'enablePan',
  'minPolarAngle',
  'maxPolarAngle',
  'minAzimuthAngle',
  'maxAzimuthAngle',
  'minDistance',
  'maxDistance',
  'rotateSpeed',
] as const

type OrbitLimits = Pick<OrbitControls, (typeof ORBIT_LIMIT_KEYS)[number]>

interface SavedControllerSettings {
  limits: OrbitLimits
  mouseButtons: OrbitControls['mouseButtons']
  touches: OrbitControls['touches']
  target: Vector3
}

function orbitLimitsOf(source: OrbitLimits): OrbitLimits {
  return Object.fromEntries(ORBIT_LIMIT_KEYS.map((key) => [key, source[key]])) as OrbitLimits
}

export function useOrbitCameraControl(camera: Camera, renderer: WebGLRenderer, options?: Partial<CameraSettings> | null) {
  const settings = resolveCameraSettings(options)
  const canvas = renderer.domElement
  let controls: OrbitControls | null = null
  let autoRotateTimer: ReturnType<typeof setTimeout> | null = null
  let resetTimer: ReturnType<typeof setTimeout> | null = null
  let shrinkTimer: ReturnType<typeof setTimeout> | null = null
  let zoomEnabled = true
  let suppressed = false
  let autoRotateActive = false
  let presentation = false
  let saved: SavedControllerSettings | null = null
  let modelRef: ShallowRef<Object3D | null> | null = null
  let pivot: Vector3 | null = null
  const pointers = new Map<number, { x: number; y: number }>()
  let drag: DragRecord | null = null
  let pinchStartDistance = 0
  let pinchStartZoom = 1
  let pinching = false
  const tweens = new TweenGroup()
  const listeners: [EventTarget, string, EventListener, AddEventListenerOptions?][] = []

  const listen = (target: EventTarget, type: string, fn: EventListener, opts?: AddEventListenerOptions) => {
    target.addEventListener(type, fn, opts)
    listeners.push([target, type, fn, opts])
  }

  const clearAutoRotateTimer = () => {
    if (autoRotateTimer) clearTimeout(autoRotateTimer)
    autoRotateTimer = null
  }
  const clearResetTimer = () => {
    if (resetTimer) clearTimeout(resetTimer)
    resetTimer = null
  }
  const clearShrinkBounceTimer = () => {
    if (shrinkTimer) clearTimeout(shrinkTimer)
    shrinkTimer = null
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

  // --- zoom ---
  function baseScaleOf(model: Object3D): Vec {
    const ud = model.userData
    if (!ud.zoomBaseScale) {
      const b = ud.baseScale ?? { x: model.scale.x, y: model.scale.y, z: model.scale.z }
      ud.zoomBaseScale = { x: b.x, y: b.y, z: b.z }
    }
    return ud.zoomBaseScale as Vec
  }
  const currentZoom = (model: Object3D) => zoomOf(model.scale.x, baseScaleOf(model).x)
  const shownModel = () => modelRef?.value ?? null

  // Only the shown model's scale is ever tweened, so stopping every tween stops its tweens.
  function stopScaleTween(): void {
    for (const t of tweens.getAll()) t.stop()
    tweens.removeAll()
  }

  function zoomTo(model: Object3D, factor: number, duration = 0.3): void {
    stopScaleTween()
    const base = baseScaleOf(model)
    new Tween(model.scale, tweens)
      .to({ x: base.x * factor, y: base.y * factor, z: base.z * factor }, duration * 1000)
      .easing(Easing.Cubic.Out)
      .start()
  }

  function startResetTimer(): void {
    clearResetTimer()
    resetTimer = setTimeout(() => {
      resetTimer = null
      const m = shownModel()
      if (m) zoomTo(m, 1, 1)
    }, settings.autoRestoreDelay)
  }

  function startShrinkBounceTimer(): void {
    clearShrinkBounceTimer()
    shrinkTimer = setTimeout(() => {
      shrinkTimer = null
      const m = shownModel()
      if (m && currentZoom(m) < 1) zoomTo(m, 1, 0.3)
    }, 500)
  }

  function afterZoom(zoom: number): void {
    if (zoom < 1) startShrinkBounceTimer()
    else startResetTimer()
  }

  function onWheel(event: Event): void {
    if (presentation) return
    const e = event as WheelEvent
    e.preventDefault()
    const model = shownModel()
    if (!zoomEnabled || !model) return
    const zoom = wheelZoom(currentZoom(model), e.deltaY)
    zoomTo(model, zoom, 0.3)
    clearResetTimer()
    clearShrinkBounceTimer()
    afterZoom(zoom)
  }

  // --- drag ---
  function relative(e: PointerEvent) {
    const r = canvas.getBoundingClientRect()
    return { x: e.clientX - r.left, y: e.clientY - r.top }
  }

  function startDrag(e: PointerEvent): void {
    const model = shownModel()
    if (!model) return
    if (model.userData.baseInteractionPitch === undefined) model.userData.baseInteractionPitch = model.rotation.x
    model.updateMatrixWorld(true)
    let pivotWorld: Vector3 | null = null
    let pivotLocal: Vector3 | null = null
    if (pivot) {
      pivotWorld = pivot.clone()
      pivotLocal = model.worldToLocal(pivot.clone())
    }
    drag = {
      pointerId: e.pointerId,
      startX: relative(e).x,
      position: model.position.clone(),
      startYaw: model.rotation.y,
      startRoll: model.rotation.z,
      pitch: model.userData.baseInteractionPitch as number,
      pivotWorld,
      pivotLocal,
    }
  }

  function dragMove(e: PointerEvent): void {
    const model = shownModel()
    if (!drag || !model) return
    const dx = relative(e).x - drag.startX
    model.position.copy(drag.position)
    model.rotation.set(drag.pitch, dragYaw(drag.startYaw, dx), drag.startRoll)
    if (drag.pivotWorld && drag.pivotLocal) {
      model.updateMatrixWorld(true)
      const now = model.localToWorld(drag.pivotLocal.clone())
      const offset = drag.pivotWorld.clone().sub(now)
      if (model.parent) {
        const parentOrigin = model.parent.worldToLocal(new Vector3())
        const parentOffset = model.parent.worldToLocal(offset.clone()).sub(parentOrigin)
        model.position.add(parentOffset)
      } else {
        model.position.add(offset)
      }
    }
  }

  const distance = () => {
    const [a, b] = [...pointers.values()]
    return Math.hypot(a.x - b.x, a.y - b.y) || 1
  }

  function onPointerDown(event: Event): void {
    const e = event as PointerEvent
    const mouse = e.pointerType === 'mouse'
    if (presentation || (mouse && e.button !== 0)) return
    try {
      canvas.setPointerCapture(e.pointerId)
    } catch {
      /* capture is a nicety */
    }
    if (mouse) {
      startDrag(e)
      return
    }
    pointers.set(e.pointerId, relative(e))
    if (pointers.size === 1) {
      startDrag(e)
    } else if (pointers.size === 2) {
      drag = null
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
      if (drag && drag.pointerId === e.pointerId) {
        e.preventDefault()
        dragMove(e)
      }
      return
    }
    const model = shownModel()
    if (!pointers.has(e.pointerId) || !model) return
    pointers.set(e.pointerId, relative(e))
    if (pointers.size === 2 && zoomEnabled && pinching) {
      zoomTo(model, pinchZoom(pinchStartZoom, pinchStartDistance, distance()), 0.08)
    } else if (pointers.size === 1) {
      dragMove(e)
    }
  }

  function onPointerUp(event: Event): void {
    const e = event as PointerEvent
    try {
      canvas.releasePointerCapture(e.pointerId)
    } catch {
      /* not captured */
    }
    if (drag && drag.pointerId === e.pointerId) drag = null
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

  function setPresentationOrbitEnabled(flag: unknown, orbit?: PresentationOrbitSettings | null): boolean {
    presentation = flag === true
    if (!controls) return presentation
    if (!presentation) {
      if (saved) {
        Object.assign(controls, saved.limits)
        controls.mouseButtons = { ...saved.mouseButtons }
        controls.touches = { ...saved.touches }
        controls.target.copy(saved.target)
      }
      controls.update()
      return presentation
    }
    saved ??= {
      limits: orbitLimitsOf(controls),
      mouseButtons: { ...controls.mouseButtons },
      touches: { ...controls.touches },
      target: controls.target.clone(),
    }
    const cfg = presentationControllerConfig(orbit)
    Object.assign(controls, orbitLimitsOf(cfg))
    controls.mouseButtons = { LEFT: MOUSE.ROTATE, MIDDLE: MOUSE.DOLLY, RIGHT: cfg.enablePan ? MOUSE.PAN : MOUSE.ROTATE }
    controls.touches = { ONE: TOUCH.ROTATE, TWO: cfg.enablePan ? TOUCH.DOLLY_PAN : TOUCH.DOLLY_ROTATE }
    controls.target.set(...cfg.target)
    controls.update()
    return presentation
  }

  function update(dt: number): void {
    tweens.update(performance.now())
    if (!controls) return
    controls.autoRotate = false
    controls.update()
    const model = modelRef?.value
    if (autoRotateActive && !suppressed && model) model.rotation.y += autoRotateStep(settings.autoRotateSpeed, dt)
  }

  function dispose(): void {
    clearAutoRotateTimer()
    clearResetTimer()
    clearShrinkBounceTimer()
    for (const [target, type, fn, opts] of listeners.splice(0)) target.removeEventListener(type, fn, opts)
    tweens.removeAll()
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
      return presentation
    },
    get zoomEnabled() {
      return zoomEnabled
    },
    zoomLimits: { min: ZOOM_MIN, max: ZOOM_MAX },
  }
}

export type OrbitCameraControl = ReturnType<typeof useOrbitCameraControl>
