// Reports a pointer drag on a control: true on press, false on the release or cancellation
// anywhere in the window. Listeners go away with the component.
import { onBeforeUnmount } from 'vue'

export function useDragReport(report: (dragging: boolean) => void, enabled: () => boolean = () => true) {
  let active = false
  const end = () => {
    if (!active) return
    stop()
    report(false)
  }
  function stop(): void {
    active = false
    window.removeEventListener('pointerup', end)
    window.removeEventListener('pointercancel', end)
  }
  function press(): void {
    if (!enabled()) return
    if (active) stop()
    active = true
    window.addEventListener('pointerup', end)
    window.addEventListener('pointercancel', end)
    report(true)
  }
  onBeforeUnmount(stop)
  return { press }
}
