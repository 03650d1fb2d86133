// Where the side menu's button sits and how it moves: dragged up and down along the right edge,
// its place stored once it was dragged, and kept inside the window when that changes size.
import { computed, onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'
import { DRAG_THRESHOLD_PX, SIDE_FAB_STORAGE_KEY, clampTop, defaultPosition, fabSize, readStoredTop, rightMargin } from './sideFab'

export interface SideFabPlaceOptions {
  /** The default place, in percent of the window's height. */
  hight: () => number
  size: () => number
  root: Ref<HTMLElement | null>
  /** No drag starts while the panel is open. */
  isOpen: () => boolean
}

export function useSideFabPlace(options: SideFabPlaceOptions) {
  const dragging = ref(false)
  let stored = false
  const win = () => ({ width: window.innerWidth, height: window.innerHeight })
  const size = computed(() => fabSize(options.size()))
  const home = ref(defaultPosition(options.hight(), win(), size.value))
  const position = ref({ ...home.value })
  let drag: { id: number; startY: number; startTop: number; moved: boolean } | null = null
  let swallowClick = false

  function save(): void {
    if (!stored) return
    try {
      localStorage.setItem(SIDE_FAB_STORAGE_KEY, JSON.stringify({ top: position.value.top }))
    } catch (error) {
      console.warn('[SideFab] 持久化位置失败:', error)
    }
  }

  function relayout(): void {
    home.value = defaultPosition(options.hight(), win(), size.value)
    if (stored) {
      position.value = { top: clampTop(position.value.top, win().height, size.value), right: rightMargin(win().width) }
      save()
    } else position.value = { ...home.value }
  }

  function onPointerMove(e: PointerEvent): void {
    if (!drag || e.pointerId !== drag.id) return
    const dy = e.clientY - drag.startY
    if (!drag.moved && Math.abs(dy) < DRAG_THRESHOLD_PX) return
    drag.moved = true
    dragging.value = true
    position.value = { top: clampTop(drag.startTop + dy, win().height, size.value), right: rightMargin(win().width) }
  }

  function endDrag(e?: PointerEvent): void {
    if (!drag || (e && e.pointerId !== drag.id)) return
    window.removeEventListener('pointermove', onPointerMove)
    window.removeEventListener('pointerup', endDrag)
    window.removeEventListener('pointercancel', endDrag)
    const button = options.root.value?.querySelector('.side-fab-button') as HTMLElement | null
    try {
      if (button?.hasPointerCapture?.(drag.id)) button.releasePointerCapture(drag.id)
    } catch {
      // The capture is gone with the pointer already.
    }
    if (drag.moved) {
      stored = true
      swallowClick = true
      save()
    }
    drag = null
    dragging.value = false
  }

  function onPointerDown(e: PointerEvent): void {
    if (e.button !== 0 || options.isOpen()) return
    drag = { id: e.pointerId, startY: e.clientY, startTop: position.value.top, moved: false }
    try {
      ;(e.currentTarget as HTMLElement | null)?.setPointerCapture?.(e.pointerId)
    } catch {
      // Capture is a nicety: the window listeners follow the pointer anyway.
    }
    window.addEventListener('pointermove', onPointerMove)
    window.addEventListener('pointerup', endDrag)
    window.addEventListener('pointercancel', endDrag)
  }

  /** True, once, for the click that ends a drag: that click is no press of the button. */
  function takeSwallowedClick(): boolean {
    if (!swallowClick) return false
    swallowClick = false
    return true
  }

  watch(options.hight, () => {
    home.value = defaultPosition(options.hight(), win(), size.value)
    if (!stored) position.value = { ...home.value }
  })
  watch(size, relayout)

  onMounted(() => {
    home.value = defaultPosition(options.hight(), win(), size.value)
    position.value = { ...home.value }
    try {
      const top = readStoredTop(localStorage)
      if (top !== null) {
        position.value = { top: clampTop(top, win().height, size.value), right: rightMargin(win().width) }
        stored = true
      }
    } catch (error) {
      console.warn('[SideFab] 读取持久化位置失败:', error)
    }
    window.addEventListener('resize', relayout)
  })

  onBeforeUnmount(() => {
    window.removeEventListener('resize', relayout)
    endDrag()
  })

  return { size, home, position, dragging, onPointerDown, takeSwallowedClick }
}
