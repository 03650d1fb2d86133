// The showcase camera's drag: a horizontal drag turns the shown model about its vertical axis,
// keeping a chosen pivot point where it was on screen.
import { Vector3, type Object3D } from 'three'
import { dragYaw } from './orbitMath'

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

export function createModelDrag(canvas: HTMLCanvasElement, shownModel: () => Object3D | null, pivot: () => Vector3 | null) {
  let drag: DragRecord | null = null

  function relative(e: PointerEvent) {
    const r = canvas.getBoundingClientRect()
    return { x: e.clientX - r.left, y: e.clientY - r.top }
  }

  function start(e: PointerEvent): void {
    const model = shownModel()
    if (!model) return
    if (model.userData.baseInteractionPitch === undefined) model.userData.baseInteractionPitch = model.rotation.x
    model.updateMatrixWorld(true)
    const point = pivot()
    let pivotWorld: Vector3 | null = null
    let pivotLocal: Vector3 | null = null
    if (point) {
      pivotWorld = point.clone()
      pivotLocal = model.worldToLocal(point.clone())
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

  function move(e: PointerEvent): void {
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

  return {
    relative,
    start,
    move,
    // True while the given pointer drags.
    owns: (pointerId: number) => !!drag && drag.pointerId === pointerId,
    cancel: () => void (drag = null),
  }
}
