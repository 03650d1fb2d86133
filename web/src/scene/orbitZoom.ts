// The showcase camera's zoom: the shown model is scaled (not the camera moved), eased towards a
// factor of its base scale, bounced back from below 1 and restored after a pause.
import { Easing, Group as TweenGroup, Tween } from '@tweenjs/tween.js'
import type { Object3D } from 'three'
import { zoomOf, type CameraSettings } from './orbitMath'

type Vec = { x: number; y: number; z: number }
type Timer = ReturnType<typeof setTimeout> | null

export function createModelZoom(settings: Pick<CameraSettings, 'autoRestoreDelay'>, shownModel: () => Object3D | null) {
  const tweens = new TweenGroup()
  let resetTimer: Timer = null
  let shrinkTimer: Timer = null

  const clearResetTimer = () => {
    if (resetTimer) clearTimeout(resetTimer)
    resetTimer = null
  }
  const clearShrinkBounceTimer = () => {
    if (shrinkTimer) clearTimeout(shrinkTimer)
    shrinkTimer = null
  }

  function baseScaleOf(model: Object3D): Vec {
    const ud = model.userData
    if (!ud.zoomBaseScale) {
      const b = ud.baseScale ?? { x: model.scale.x, y: model.scale.y, z: model.scale.z }
      ud.zoomBaseScale = { x: b.x, y: b.y, z: b.z }
    }
    return ud.zoomBaseScale as Vec
  }
  const currentZoom = (model: Object3D) => zoomOf(model.scale.x, baseScaleOf(model).x)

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

  return {
    currentZoom,
    zoomTo,
    stopScaleTween,
    afterZoom,
    clearResetTimer,
    clearShrinkBounceTimer,
    update: (now: number) => tweens.update(now),
    dispose(): void {
      clearResetTimer()
      clearShrinkBounceTimer()
      tweens.removeAll()
    },
  }
}

export type ModelZoom = ReturnType<typeof createModelZoom>
