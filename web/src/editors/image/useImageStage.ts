// The editor's stage: viewport size, fit/zoom/pan, crop mode with its box and transformer.
import { computed, ref, watch, type Ref } from 'vue'
import type Konva from 'konva'
import { cropRule, fullCrop, insetCrop, isFullCrop, type Rect } from './document'
import { boundBox, cropToStage, fitView, stageToSource, zoomAbout, zoomPercent, type View } from './view'

export const ZOOM_STEP = 1.15
export const WHEEL_STEP = 1.08

export const TRANSFORMER_CONFIG = {
  enabledAnchors: ['top-left', 'top-center', 'top-right', 'middle-right', 'bottom-right', 'bottom-center', 'bottom-left', 'middle-left'],
  rotateEnabled: false,
  flipEnabled: false,
  keepRatio: false,
  centeredScaling: false,
  anchorSize: 12,
  anchorCornerRadius: 6,
  anchorFill: '#d4d4d4',
  anchorStroke: '#1f1f1f',
  borderStroke: '#f0f0f0',
  borderDash: [10, 6],
}

function outlineHit(context: Konva.Context, shape: Konva.Shape) {
  context.beginPath()
  context.rect(0, 0, shape.width(), shape.height())
  context.closePath()
  context.strokeShape(shape)
}

export function useImageStage(opts: { crop: Ref<Rect>; width: Ref<number>; height: Ref<number>; hasImage: Ref<boolean> }) {
  const { crop, width, height } = opts
  const viewport = ref({ width: 0, height: 0 })
  const view = ref<View>({ x: 0, y: 0, scale: 1 })
  const fitMode = ref(true)
  const pendingFit = ref(true)
  const cropMode = ref(false)

  function fit() {
    if (!opts.hasImage.value || viewport.value.width <= 0) return
    view.value = fitView(viewport.value, width.value, height.value)
    pendingFit.value = false
  }
  function fitToWindow() {
    fitMode.value = true
    fit()
  }
  watch([() => ({ ...viewport.value }), width, height], () => {
    if (fitMode.value || pendingFit.value) fit()
  })

  function zoom(factor: number, anchor?: { x: number; y: number }) {
    if (!opts.hasImage.value) return
    fitMode.value = false
    view.value = zoomAbout(view.value, viewport.value, width.value, height.value, factor, anchor)
  }
  function panTo(x: number, y: number) {
    fitMode.value = false
    view.value = { ...view.value, x, y }
  }
  function onWheel(deltaY: number, pointer: { x: number; y: number } | null) {
    zoom(deltaY < 0 ? WHEEL_STEP : 1 / WHEEL_STEP, pointer ?? undefined)
  }

  function enterCropMode() {
    if (cropMode.value || !opts.hasImage.value) return
    cropMode.value = true
    if (isFullCrop(crop.value, width.value, height.value)) {
      const inset = insetCrop(width.value, height.value)
      if (inset) crop.value = inset
    }
  }
  function toggleCropMode() {
    if (cropMode.value) cropMode.value = false
    else enterCropMode()
  }
  function resetCrop() {
    crop.value = fullCrop(width.value, height.value)
  }
  function resetForNewImage() {
    cropMode.value = false
    pendingFit.value = true
    fitMode.value = true
  }

  const stageBox = computed(() => cropToStage(crop.value, view.value))
  function applyStageBox(box: Rect) {
    crop.value = cropRule(stageToSource(box, view.value), width.value, height.value)
  }
  function bounded(box: Rect): Rect {
    return boundBox(box, view.value, width.value, height.value)
  }

  /** A drag step or its end: the box keeps its size, its corner stays inside the document. */
  function onCropDrag(node: Konva.Node) {
    const box = bounded({ x: node.x(), y: node.y(), width: stageBox.value.width, height: stageBox.value.height })
    node.position({ x: box.x, y: box.y })
    applyStageBox(box)
  }
  /** The transformer's proposal, bounded; a box without area is refused. */
  function boundResize<T extends Rect>(oldBox: T, newBox: T): T {
    const box = bounded(newBox)
    if (!(box.width > 0) || !(box.height > 0)) return oldBox
    return { ...newBox, ...box }
  }
  /** The end of a resize: the node's scale folded into its size. */
  function onCropResized(node: Konva.Node) {
    const box = { x: node.x(), y: node.y(), width: node.width() * node.scaleX(), height: node.height() * node.scaleY() }
    node.scale({ x: 1, y: 1 })
    node.size({ width: box.width, height: box.height })
    applyStageBox(bounded(box))
  }

  const dimRects = computed(() => {
    const v = view.value
    const doc = { x: v.x, y: v.y, width: width.value * v.scale, height: height.value * v.scale }
    const c = stageBox.value
    const fill = cropMode.value ? 'rgba(6, 6, 6, 0.64)' : 'rgba(8, 8, 8, 0.34)'
    const rects = [
      { x: doc.x, y: doc.y, width: doc.width, height: c.y - doc.y },
      { x: doc.x, y: c.y + c.height, width: doc.width, height: doc.y + doc.height - (c.y + c.height) },
      { x: doc.x, y: c.y, width: c.x - doc.x, height: c.height },
      { x: c.x + c.width, y: c.y, width: doc.x + doc.width - (c.x + c.width), height: c.height },
    ]
    return rects.map((r) => ({ ...r, width: Math.max(0, r.width), height: Math.max(0, r.height), fill, listening: false }))
  })

  const cropRectConfig = computed(() => ({
    ...stageBox.value,
    name: 'crop-rect',
    stroke: cropMode.value ? '#dedede' : '#8e8e8e',
    strokeWidth: 2,
    strokeScaleEnabled: false,
    dash: cropMode.value ? [12, 8] : [8, 6],
    fill: cropMode.value ? 'rgba(255, 255, 255, 0.04)' : 'rgba(255, 255, 255, 0.01)',
    hitStrokeWidth: 28,
    draggable: cropMode.value,
    // Outside crop mode only the outline's grab zone answers, so the picture itself still pans.
    hitFunc: cropMode.value ? undefined : outlineHit,
  }))

  const zoomText = computed(() => zoomPercent(view.value.scale))

  return {
    viewport,
    view,
    fitMode,
    cropMode,
    stageBox,
    dimRects,
    cropRectConfig,
    zoomText,
    fitToWindow,
    zoom,
    panTo,
    onWheel,
    enterCropMode,
    toggleCropMode,
    resetCrop,
    resetForNewImage,
    onCropDrag,
    boundResize,
    onCropResized,
  }
}
