// Dragging files onto the dialog: what a drop hands over, each zone's drag-over state, and the
// document-wide guard that keeps the web view from opening a file dropped beside a zone.
import { onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { pathFromUriList } from './mediaSlots'

/** What the upload needs of a dropped file (a `File` has it; tests hand in plain objects). */
export interface DroppedFile {
  name: string
  size: number
  arrayBuffer(): Promise<ArrayBuffer>
}

export interface Drop {
  file: DroppedFile | null
  /** The local path from `text/uri-list`, when the drop named a file on this machine. */
  path: string | null
  isDirectory: boolean
}

export function readDrop(transfer: DataTransfer | null): Drop {
  if (!transfer) return { file: null, path: null, isDirectory: false }
  const file = transfer.files?.[0] ?? null
  let path: string | null = null
  try {
    path = pathFromUriList(transfer.getData('text/uri-list'))
  } catch {
    path = null
  }
  let isDirectory = false
  try {
    const item = transfer.items?.[0] as (DataTransferItem & { webkitGetAsEntry?: () => { isDirectory: boolean } | null }) | undefined
    isDirectory = Boolean(item?.webkitGetAsEntry?.()?.isDirectory)
  } catch {
    isDirectory = false
  }
  return { file, path, isDirectory }
}

/** One zone: counts entries and exits so that crossing its children does not flicker the state. */
export function useDropZone(onDrop: (drop: Drop) => void) {
  const dragOver = ref(false)
  let depth = 0
  function reset() {
    depth = 0
    dragOver.value = false
  }
  const handlers = {
    dragenter(event: DragEvent) {
      event.preventDefault()
      depth++
      dragOver.value = true
    },
    dragover(event: DragEvent) {
      event.preventDefault()
    },
    dragleave() {
      depth--
      if (depth <= 0) reset()
    },
    drop(event: DragEvent) {
      event.preventDefault()
      reset()
      onDrop(readDrop(event.dataTransfer))
    },
  }
  return { dragOver, reset, handlers }
}

export const DROP_ZONE_ATTRIBUTE = 'data-drop-zone'

function cancel(event: Event) {
  event.preventDefault()
}

function cancelOutsideZones(event: Event) {
  const target = event.target as Element | null
  if (!target?.closest?.(`[${DROP_ZONE_ATTRIBUTE}]`)) event.preventDefault()
}

/** While `active`, dragged files never reach the web view's default handling. */
export function useDocumentDropGuard(active: Ref<boolean>) {
  let installed = false
  function install() {
    if (installed || typeof document === 'undefined') return
    document.addEventListener('dragenter', cancel)
    document.addEventListener('dragover', cancel)
    document.addEventListener('drop', cancelOutsideZones)
    installed = true
  }
  function uninstall() {
    if (!installed) return
    document.removeEventListener('dragenter', cancel)
    document.removeEventListener('dragover', cancel)
    document.removeEventListener('drop', cancelOutsideZones)
    installed = false
  }
  watch(active, (on) => (on ? install() : uninstall()), { immediate: true })
  onBeforeUnmount(uninstall)
}
