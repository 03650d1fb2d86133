// Pointer work on the model editor: left-click picking in the view, right-button gestures on the
// tree and the view, and the context menu.
import * as THREE from 'three'
import { reactive } from 'vue'
import { createRightGestures, isClick, menuPosition } from './gestures'
import type { ModelEditor } from './useModelEditor'
import type { ModelView } from './useModelView'

export const MENU_SIZE = { width: 180, height: 96 }

export function useModelPointer(editor: ModelEditor, getView: () => ModelView | null) {
  const menu = reactive({ open: false, x: 0, y: 0 })
  const gestures = createRightGestures()
  let leftStart: { x: number; y: number } | null = null
  const raycaster = new THREE.Raycaster()

  function closeMenu() {
    menu.open = false
  }
  function openMenu(x: number, y: number) {
    const p = menuPosition(x, y, MENU_SIZE, { width: window.innerWidth, height: window.innerHeight })
    Object.assign(menu, { open: true, x: p.x, y: p.y })
  }

  /** The first visible object under the pointer, or null. */
  function pick(clientX: number, clientY: number): THREE.Object3D | null {
    const view = getView()
    const model = editor.model.value
    if (!view || !model) return null
    const rect = view.renderer.domElement.getBoundingClientRect()
    const ndc = new THREE.Vector2(((clientX - rect.left) / rect.width) * 2 - 1, -((clientY - rect.top) / rect.height) * 2 + 1)
    raycaster.setFromCamera(ndc, view.camera)
    for (const hit of raycaster.intersectObject(model.root, true)) {
      let visible = true
      for (let o: THREE.Object3D | null = hit.object; o; o = o.parent) if (!o.visible) visible = false
      if (visible) return hit.object
    }
    return null
  }

  function onViewPointerDown(e: PointerEvent) {
    if (e.button === 0) {
      closeMenu()
      leftStart = { x: e.clientX, y: e.clientY }
    } else if (e.button === 2) {
      gestures.press('viewport', '', e.clientX, e.clientY)
    }
  }
  function onViewPointerUp(e: PointerEvent) {
    if (e.button !== 0 || !leftStart) return
    const start = leftStart
    leftStart = null
    if (!isClick(start, { x: e.clientX, y: e.clientY })) return
    const hit = pick(e.clientX, e.clientY)
    if (hit) editor.select(hit.uuid)
  }
  function onViewContextMenu(e: MouseEvent) {
    e.preventDefault()
    const { clientX: x, clientY: y } = e
    gestures.contextMenu('viewport', '', () => {
      const hit = pick(x, y)
      if (hit) editor.select(hit.uuid)
      if (hit || editor.selectedId.value) openMenu(x, y)
    })
  }
  function onTreePointerDown(e: PointerEvent, id: string) {
    if (e.button === 2) gestures.press('tree', id, e.clientX, e.clientY)
  }
  function onTreeContextMenu(e: MouseEvent, id: string) {
    e.preventDefault()
    const { clientX: x, clientY: y } = e
    gestures.contextMenu('tree', id, () => {
      editor.select(id)
      openMenu(x, y)
    })
  }
  // Document-level (capture): moves and releases end gestures wherever the pointer went.
  function onDocumentPointerMove(e: PointerEvent) {
    gestures.move(e.clientX, e.clientY)
  }
  function onDocumentPointerUp(e: PointerEvent) {
    if (e.button === 2) gestures.release()
  }
  function onDocumentPointerDown(e: PointerEvent, menuElement: HTMLElement | null) {
    if (menu.open && menuElement && !menuElement.contains(e.target as Node)) closeMenu()
  }

  return {
    menu,
    closeMenu,
    openMenu,
    pick,
    onViewPointerDown,
    onViewPointerUp,
    onViewContextMenu,
    onTreePointerDown,
    onTreeContextMenu,
    onDocumentPointerMove,
    onDocumentPointerUp,
    onDocumentPointerDown,
  }
}
