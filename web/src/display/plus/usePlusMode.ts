// Plus mode on the display page: the annotated points and their per-frame projection, the plus
// buttons and their video overlay, the label-hiding timer, focus mode and the double click that
// takes the model apart.
import { Easing, Group as TweenGroup, Tween } from '@tweenjs/tween.js'
import { Vector3, type Camera, type Object3D } from 'three'
import { unref } from 'vue'
import { toAssetUrl } from '../../api/paths'
import { normalizeCssLength } from '../../shared/exhibit-config'
import type { DisplayContext } from '../state'
import { pageViewport } from '../viewport'
import { buildPlusButtons, buildPoint, findAnchor, placePoint, pointEntries, sideHysteresis, type AnnotatedPoint, type PlusButton } from './points'

export const LABEL_HIDE_MS = 5000
export const DOUBLE_CLICK_MS = 300
export const FOCUS_TWEEN_MS = 800

interface OrbitLike {
  target: Vector3
  enableZoom: boolean
  update?(): void
}

interface Remembered {
  camera: Vector3
  target: Vector3
  zoom: boolean
  autoRotate: boolean
}

const textOf = (v: unknown) => (typeof v === 'string' ? v : '')

export function usePlusMode(ctx: DisplayContext, now: () => number = () => Date.now()) {
  const { state } = ctx
  const projected = new Vector3()
  const tweens = new TweenGroup()
  // A new tween of an object stops the one running on it.
  const running = new Map<Vector3, Tween<Vector3>>()
  let projecting = false
  let tweening = false
  let hideTimer: ReturnType<typeof setTimeout> | null = null
  let lastClickAt = 0
  let remembered: Remembered | null = null
  let rememberedModelPos: Vector3 | null = null

  const scene = () => ctx.scene
  const camera = () => unref(scene()?.camera) as Camera | null | undefined
  const controls = () => unref(scene()?.controls) as OrbitLike | null | undefined
  const model = () => unref(scene()?.currentModel) as Object3D | null | undefined
  const viewport = () => pageViewport(scene()?.canvas as HTMLCanvasElement | null, state.pageScale)
  const interrupt = () => ctx.parts.loop?.interrupt()
  const media = () => ctx.parts.media

  // The projection runs only while anchored points exist.
  function setProjecting(on: boolean): void {
    if (on === projecting) return
    projecting = on
    if (on) scene()?.addFrameCallback(projectAnnotatedPoints)
    else scene()?.removeFrameCallback(projectAnnotatedPoints)
  }

  function buildAnnotatedPoints(points: unknown, shown: Object3D | null | undefined, { useSourceRefs = false } = {}): void {
    clearAnnotatedPoints()
    const size = viewport()
    state.annotatedPoints = pointEntries(points).map(([id, value]) => buildPoint(id, value, findAnchor(shown, id), size, useSourceRefs))
    if (state.annotatedPoints.some((p) => p.anchor)) {
      setProjecting(true)
      projectAnnotatedPoints()
    }
  }

  function clearAnnotatedPoints(): void {
    state.annotatedPoints = []
    setProjecting(false)
  }

  function projectAnnotatedPoints(): void {
    const cam = camera()
    if (!cam || !unref(scene()?.renderer)) return
    cam.updateMatrixWorld()
    model()?.updateMatrixWorld(true)
    const { width, height } = viewport()
    if (width <= 1 || height <= 1) return
    const h = sideHysteresis(width)
    for (const p of state.annotatedPoints) {
      if (!p.anchor) continue
      p.anchor.getWorldPosition(projected).project(cam)
      if (placePoint(p, projected, width, height, h) === 'invalid') {
        console.warn('[gpu_mode] 标注点投影结果无效，已跳过该帧:', {
          id: p.id,
          name: p.name,
          screenPos: { x: p.screenPos.x, y: p.screenPos.y },
          projected: { x: projected.x, y: projected.y, z: projected.z },
          viewport: { width, height },
        })
      }
    }
  }

  function setPlusButtons(buttons: unknown, position: unknown): void {
    state.plusButtons = buildPlusButtons(buttons, position)
  }

  // Labels: shown until the first touch, then hidden 5 s after the last one unless in focus.
  function restartHideTimer(): void {
    if (hideTimer !== null) clearTimeout(hideTimer)
    hideTimer = setTimeout(() => {
      hideTimer = null
      if (!state.focus.active) state.labelsShown = false
    }, LABEL_HIDE_MS)
  }

  function touchScene(): void {
    interrupt()
    if (state.focus.active && media()?.audioTag() === 'focus') media()?.stopAudio()
    state.labelsShown = true
    restartHideTimer()
  }

  function openOverlay(url: string, offset: string, loop: boolean): void {
    Object.assign(state.plusVideo, { visible: true, src: url, loop, offset: `translateY(${offset})` })
  }

  async function showButtonVideo(button: PlusButton): Promise<void> {
    interrupt()
    media()?.hideIntroduction()
    state.plusVideo.offset = `translateY(${button.videoPos.y})`
    if (!button.video) return closeButtonVideo()
    openOverlay(await toAssetUrl(button.video), button.videoPos.y, button.mode === 'loop')
  }

  function closeButtonVideo(): void {
    Object.assign(state.plusVideo, { visible: false, offset: '' })
  }

  // Tweens run on the scene's frame loop while any is running.
  function startTweening(): void {
    if (tweening) return
    tweening = true
    scene()?.addFrameCallback(tick)
  }

  function tick(): void {
    tweens.update(performance.now())
    if (!tweens.getAll().length) {
      tweening = false
      scene()?.removeFrameCallback(tick)
    }
  }

  function tweenTo(object: Vector3, to: Vector3, onUpdate?: () => void, onComplete?: () => void): void {
    const old = running.get(object)
    if (old) {
      old.stop()
      tweens.remove(old)
    }
    const tween = new Tween(object, tweens).to({ x: to.x, y: to.y, z: to.z }, FOCUS_TWEEN_MS).easing(Easing.Quadratic.InOut)
    if (onUpdate) tween.onUpdate(onUpdate)
    tween.onComplete(() => {
      running.delete(object)
      object.copy(to)
      onUpdate?.()
      onComplete?.()
    })
    running.set(object, tween)
    tween.start(performance.now())
    startTweening()
  }

  function enterFocus(point: AnnotatedPoint): void {
    interrupt()
    if (now() < ctx.hooks.labelDragSuppressedUntil()) return
    if (ctx.hooks.positionEditedPoint() === point.id || state.focus.active) return
    const source = (point.source ?? point) as Record<string, unknown>
    media()?.hideIntroduction()
    const sourcePos = (source.videoPos as { y?: unknown } | undefined)?.y
    Object.assign(state.focus, {
      active: true,
      name: textOf(source.name) || point.name,
      video: textOf(source.video) || point.video,
      videoPos: { y: normalizeCssLength(sourcePos, point.videoPos.y || '0px') },
      audio: textOf(source.audio) || point.audio,
      loop: (textOf(source.audioMode) || point.audioMode) === 'loop',
      text: textOf(source.text) || point.text,
    })
    const cam = camera()
    const orbit = controls()
    const s = scene()
    if (!cam || !orbit || !s) return
    remembered = { camera: cam.position.clone(), target: orbit.target.clone(), zoom: orbit.enableZoom, autoRotate: !!s.autoRotateActive }
    const shown = model()
    rememberedModelPos = shown ? shown.position.clone() : null
    orbit.enableZoom = false
    s.setAutoRotateActive(false)
    s.setZoomEnabled(false)
    if (!point.anchor) {
      s.setRotationPivot(null)
      return
    }
    const anchorAt = point.anchor.getWorldPosition(new Vector3())
    s.setRotationPivot(anchorAt)
    const direction = cam.position.clone().sub(orbit.target).normalize()
    const scale = [source.focusScale, point.focusScale].find((v) => typeof v === 'number' && Number.isFinite(v) && v > 0) as number | undefined
    const distance = cam.position.distanceTo(orbit.target) / (scale ?? 2)
    tweenTo(cam.position, anchorAt.clone().add(direction.multiplyScalar(distance)))
    tweenTo(orbit.target, anchorAt.clone())
  }

  function exitFocus(): void {
    state.focus.active = false
    media()?.stopAudio()
    const s = scene()
    s?.setRotationPivot(null)
    const shown = model()
    if (rememberedModelPos && shown) tweenTo(shown.position, rememberedModelPos, () => shown.updateMatrixWorld(true))
    const cam = camera()
    const orbit = controls()
    if (cam && orbit && remembered) {
      tweenTo(cam.position, remembered.camera)
      tweenTo(orbit.target, remembered.target)
      orbit.enableZoom = remembered.zoom
      s?.setAutoRotateActive(remembered.autoRotate)
    }
    s?.setZoomEnabled(true)
    Object.assign(state.focus, { name: '', video: '', videoPos: { y: '0px' }, audio: '', loop: false, text: '' })
    remembered = null
    rememberedModelPos = null
    restartHideTimer()
  }

  async function playFocusVideo(): Promise<void> {
    if (!state.focus.video) return
    interrupt()
    media()?.hideIntroduction()
    openOverlay(await toAssetUrl(state.focus.video), state.focus.videoPos.y, false)
  }

  async function playFocusAudio(): Promise<void> {
    if (!state.focus.audio) return
    interrupt()
    await media()?.playAudio(await toAssetUrl(state.focus.audio), state.focus.loop, 'focus')
  }

  /** A click on the canvas: two within 300 ms take the model apart or put it together. */
  function onCanvasClick(): void {
    const s = scene()
    if (state.editorMode && ctx.draft && (ctx.draft.state.config as { plus?: unknown } | undefined)?.plus !== true) return
    if (!s || !s.isPlusMode() || s.isAnimating() || state.focus.active) return
    const at = now()
    if (at - lastClickAt < DOUBLE_CLICK_MS) {
      if (s.isDisassembled()) s.playAssemble()
      else s.playDisassemble()
    }
    lastClickAt = at
  }

  /** An exhibit switch or the catalogue: focus ends, points, buttons and the overlay go. */
  function reset(): void {
    if (state.focus.active) exitFocus()
    clearAnnotatedPoints()
    state.plusButtons = []
    closeButtonVideo()
  }

  function dispose(): void {
    clearAnnotatedPoints()
    if (hideTimer !== null) clearTimeout(hideTimer)
    hideTimer = null
    tweens.removeAll()
    running.clear()
    if (tweening) scene()?.removeFrameCallback(tick)
    tweening = false
  }

  return {
    buildAnnotatedPoints,
    clearAnnotatedPoints,
    projectAnnotatedPoints,
    setPlusButtons,
    enterFocus,
    exitFocus,
    playFocusVideo,
    playFocusAudio,
    showButtonVideo,
    closeButtonVideo,
    touchScene,
    onCanvasClick,
    reset,
    dispose,
    /** Moves the running tweens to a time (tests). */
    updateTweens: (time: number) => tweens.update(time),
    get projecting() {
      return projecting
    },
  }
}

export type PlusMode = ReturnType<typeof usePlusMode>
