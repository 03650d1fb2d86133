// The page-wide input of the model editor: undo and redo keys, Escape, and the document's
// pointer events that the context menu and the panel handles follow outside their elements.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'
import type { ModelEditor } from './useModelEditor'
import type { useModelPointer } from './useModelPointer'
import type { usePanelWidths } from './usePanelWidths'

export function useModelPageInput(
  editor: ModelEditor,
  pointer: ReturnType<typeof useModelPointer>,
  panels: ReturnType<typeof usePanelWidths>,
  menuEl: Ref<HTMLElement | null>,
  onEscape: () => void,
) {
  function onKey(e: KeyboardEvent) {
    if (e.key === 'Escape') {
      panels.endDrag()
      pointer.closeMenu()
      onEscape()
      return
    }
    if (e.isComposing) return
    if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'z') {
      e.preventDefault()
      if (e.shiftKey) editor.redo()
      else editor.undo()
    }
  }
  const onDocDown = (e: PointerEvent) => pointer.onDocumentPointerDown(e, menuEl.value)
  const onDocMove = (e: PointerEvent) => {
    pointer.onDocumentPointerMove(e)
    panels.moveDrag(e)
  }
  const onDocUp = (e: PointerEvent) => {
    pointer.onDocumentPointerUp(e)
    panels.endDrag()
  }

  const documentListeners = [
    ['pointerdown', onDocDown],
    ['pointermove', onDocMove],
    ['pointerup', onDocUp],
    ['pointercancel', onDocUp],
  ] as const

  onMounted(() => {
    for (const [type, listener] of documentListeners) document.addEventListener(type, listener, true)
    window.addEventListener('keydown', onKey)
  })
  onBeforeUnmount(() => {
    for (const [type, listener] of documentListeners) document.removeEventListener(type, listener, true)
    window.removeEventListener('keydown', onKey)
  })
}
