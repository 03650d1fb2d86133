import { describe, expect, it } from 'vitest'
import { computed, nextTick, ref } from 'vue'
import { useImageStage } from '../../src/editors/image/useImageStage'

function stage(width = 1000, height = 500) {
  const crop = ref({ x: 0, y: 0, width, height })
  const w = ref(width)
  const h = ref(height)
  const s = useImageStage({ crop, width: w, height: h, hasImage: computed(() => true) })
  return { s, crop }
}

describe('image stage', () => {
  it('entering crop mode insets a full crop; leaving and resetting give the full image back', () => {
    const { s, crop } = stage()
    s.toggleCropMode()
    expect(s.cropMode.value).toBe(true)
    expect(crop.value).toEqual({ x: 40, y: 40, width: 920, height: 420 })
    s.toggleCropMode()
    expect(s.cropMode.value).toBe(false)
    s.resetCrop()
    expect(crop.value).toEqual({ x: 0, y: 0, width: 1000, height: 500 })
  })

  it('fits while fit mode is on; a zoom turns it off until "适应窗口"', async () => {
    const { s } = stage()
    s.viewport.value = { width: 1080, height: 580 }
    await nextTick()
    expect(s.view.value.scale).toBe(1)
    s.zoom(1.15)
    expect(s.fitMode.value).toBe(false)
    expect(s.zoomText.value).toBe(115)
    s.viewport.value = { width: 580, height: 580 }
    await nextTick()
    expect(s.zoomText.value).toBe(115)
    s.fitToWindow()
    expect(s.view.value.scale).toBeCloseTo(0.5)
  })

  it('a resize is kept inside the document, one without a size refused; the end of a resize folds the scale into the crop', () => {
    const { s, crop } = stage()
    s.viewport.value = { width: 1080, height: 580 }
    s.fitToWindow()
    const old = { x: 100, y: 100, width: 200, height: 100, rotation: 0 }
    expect(s.boundResize(old, { ...old, width: 5000 })).toEqual({ ...old, x: 40, width: 1000 })
    expect(s.boundResize(old, { ...old, width: NaN })).toBe(old)
    const node = {
      x: () => 140,
      y: () => 140,
      width: () => 100,
      height: () => 50,
      scaleX: () => 2,
      scaleY: () => 2,
      scale() {},
      size() {},
    }
    s.onCropResized(node as never)
    expect(crop.value).toEqual({ x: 100, y: 100, width: 200, height: 100 })
  })
})
