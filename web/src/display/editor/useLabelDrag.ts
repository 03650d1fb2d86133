// The annotation labels' drags: with the left button the edited point's label moves in the draft,
// with the right button (editor mode or the `edit` flag) any label moves on screen and its place
// is logged. A drag that moved swallows the click that follows it.
import type { ExhibitConfigDraft } from '../../shared/exhibit-config'
import type { AnnotatedPoint } from '../plus/points'
import type { DisplayContext } from '../state'
import { LABEL_CLICK_SUPPRESS_MS, fourDecimals, measureBox, movedPosition, pointerPosition, type Box } from './labelDrag'

interface LabelDrag {
  pointKey: string
  button: number
  startX: number
  startY: number
  startScreenX: number
  startScreenY: number
  moved: boolean
}

export interface LabelDragEnvironment {
  /** The scene container element. */
  container(): Element | null
  now(): number
  /** The draft while editor mode is on. */
  draft(): ExhibitConfigDraft | null
  /** The key of the point whose position is being edited, or ''. */
  editedKey(): string
  /** The panel's flags: `dragging` names the dragged label, '' when none is. */
  ui: { dragging: string }
}

export function useLabelDrag(ctx: DisplayContext, env: LabelDragEnvironment) {
  const { state } = ctx
  const { draft, editedKey, now, ui } = env
  let drag: LabelDrag | null = null
  let suppressUntil = 0

  function box(): Box | null {
    const rect = (el: Element | null | undefined) => (el ? el.getBoundingClientRect() : null)
    const canvas = ctx.scene?.canvas as Element | null | undefined
    const win = typeof window === 'undefined' ? null : { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight }
    return measureBox(rect(env.container()), rect(canvas), win)
  }

  const pointOf = (key: string) => state.annotatedPoints.find((p) => p.id === key) as AnnotatedPoint | undefined

  function onMove(e: PointerEvent | MouseEvent): void {
    if (!drag) return
    const dx = e.clientX - drag.startX
    const dy = e.clientY - drag.startY
    if (dx || dy) drag.moved = true
    if (drag.button === 0) {
      const b = box()
      if (!b) return
      const p = movedPosition({ x: drag.startScreenX, y: drag.startScreenY }, { dx, dy }, b)
      draft()?.updatePointScreenPos(drag.pointKey, p.x, p.y)
    } else {
      const p = pointerPosition({ x: e.clientX, y: e.clientY }, box())
      const point = pointOf(drag.pointKey)
      if (point) Object.assign(point.screenPos, p)
    }
  }

  function onUp(): void {
    if (!drag) return
    const ended = drag
    endDrag()
    if (ended.moved) suppressUntil = now() + LABEL_CLICK_SUPPRESS_MS
    if (ended.button === 2) {
      const point = pointOf(ended.pointKey)
      if (point) console.log(`[Edit] ${point.name || point.id} screenPos:`, fourDecimals(point.screenPos))
    }
  }

  const blockMenu = (e: Event) => e.preventDefault()

  function endDrag(): void {
    if (!drag) return
    drag = null
    ui.dragging = ''
    window.removeEventListener('pointermove', onMove)
    window.removeEventListener('pointerup', onUp)
    window.removeEventListener('pointercancel', onUp)
    // The context menu of a right release comes after it.
    setTimeout(() => window.removeEventListener('contextmenu', blockMenu), 0)
  }

  function beginDrag(key: string, e: PointerEvent, start: { x: number; y: number }): void {
    endDrag()
    drag = { pointKey: key, button: e.button, startX: e.clientX, startY: e.clientY, startScreenX: start.x, startScreenY: start.y, moved: false }
    ui.dragging = key
    e.preventDefault()
    e.stopPropagation()
    window.addEventListener('pointermove', onMove)
    window.addEventListener('pointerup', onUp)
    window.addEventListener('pointercancel', onUp)
    if (e.button === 2) window.addEventListener('contextmenu', blockMenu)
  }

  function labelPointerDown(key: string, e: PointerEvent): void {
    if (e.button === 0 && state.editorMode && key && key === editedKey()) {
      const row = draft()?.getTpoint(key)
      const pos = (row?.screenPos ?? {}) as { x?: unknown; y?: unknown }
      beginDrag(key, e, { x: Number(pos.x) || 0.5, y: Number(pos.y) || 0.5 })
    } else if (e.button === 2 && (state.editorMode || ctx.query.edit)) {
      const point = pointOf(key)
      if (point) beginDrag(key, e, point.screenPos)
    }
  }

  function labelClass(key: string): string {
    if (!state.editorMode) return ''
    const classes = ['editor-label']
    if (key === editedKey()) classes.push('is-position-edit')
    if (key === ui.dragging) classes.push('is-dragging')
    return classes.join(' ')
  }

  return {
    endDrag,
    labelPointerDown,
    labelClass,
    suppressedUntil: () => suppressUntil,
    dispose(): void {
      endDrag()
      window.removeEventListener('contextmenu', blockMenu)
    },
  }
}
