// Side panel widths of the model editor: dragged by their handles, clamped to the window.
import { onBeforeUnmount, reactive, ref } from 'vue'
import { STACK_BREAKPOINT, clampPanels } from './formats'

export function usePanelWidths(onResize: () => void) {
  const widths = reactive({ outliner: 280, inspector: 320 })
  const wide = ref(window.innerWidth > STACK_BREAKPOINT)
  let drag: { side: 'outliner' | 'inspector'; startX: number; start: number } | null = null

  function clamp() {
    wide.value = window.innerWidth > STACK_BREAKPOINT
    if (wide.value) Object.assign(widths, clampPanels(window.innerWidth, widths))
  }
  function startDrag(side: 'outliner' | 'inspector', e: PointerEvent) {
    drag = { side, startX: e.clientX, start: widths[side] }
  }
  function moveDrag(e: PointerEvent) {
    if (!drag) return
    const dx = e.clientX - drag.startX
    widths[drag.side] = drag.side === 'outliner' ? drag.start + dx : drag.start - dx
    clamp()
    onResize()
  }
  function endDrag() {
    drag = null
  }
  function onWindowResize() {
    clamp()
    onResize()
  }
  window.addEventListener('resize', onWindowResize)
  onBeforeUnmount(() => window.removeEventListener('resize', onWindowResize))
  clamp()
  return { widths, wide, startDrag, moveDrag, endDrag, dragging: () => drag !== null }
}
