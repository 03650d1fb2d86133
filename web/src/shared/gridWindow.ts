// Windowing of a long grid: only the rows on screen (and a few beside them) are rendered; the
// rest is held open by padding, so the scroll height and position stay those of the full grid.
import { computed, onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

export interface GridMetrics {
  /** Width of the grid's content box. */
  width: number
  /** The visible band, in pixels from the grid's top (may reach above 0 or below its end). */
  viewTop: number
  viewBottom: number
  count: number
  minColumn: number
  gap: number
  /** Height of one card; 0 while none has been measured. */
  rowHeight: number
  /** Rows rendered beyond each edge of the band. */
  overscan: number
  /** The first rendered row is a multiple of this (striped rows keep their colours). */
  align?: number
}

export interface GridSlice {
  columns: number
  start: number
  end: number
  padTop: number
  padBottom: number
}

/** The items to render, and the padding that stands for the rest. */
export function gridSlice(m: GridMetrics): GridSlice {
  const columns = Math.max(1, Math.floor((m.width + m.gap) / (m.minColumn + m.gap)))
  const rows = Math.ceil(m.count / columns)
  // Not laid out (hidden, or no layout at all): everything, as an unwindowed grid would.
  if (m.width <= 0) return { columns, start: 0, end: m.count, padTop: 0, padBottom: 0 }
  // Before a card was measured: the first screenful-ish, so there is a card to measure.
  if (m.rowHeight <= 0) return { columns, start: 0, end: Math.min(m.count, columns * 4), padTop: 0, padBottom: 0 }
  const stride = m.rowHeight + m.gap
  const align = Math.max(1, m.align ?? 1)
  const near = Math.max(0, Math.floor(m.viewTop / stride) - m.overscan)
  const first = Math.min(rows, near - (near % align))
  const last = Math.min(rows, Math.max(first, Math.ceil(m.viewBottom / stride) + m.overscan))
  const padTop = first * stride
  const padBottom = Math.max(0, (rows - last) * stride)
  return { columns, start: first * columns, end: Math.min(m.count, last * columns), padTop, padBottom }
}

/**
 * The window of `grid` over `count` items of at least `minColumn` pixels with `gap` between them
 * (a table: one column). Follows the scrolling of any ancestor and the grid's own size.
 */
export interface GridWindowOptions {
  minColumn: number
  gap: number
  overscan?: number
  align?: number
  /** The rendered items inside the grid element, one of which gives the row height. */
  itemSelector?: string
}

export function useGridWindow(grid: Ref<HTMLElement | null>, count: () => number, options: GridWindowOptions) {
  const { minColumn, gap, overscan = 2, align = 1, itemSelector = ':scope > [data-grid-item]' } = options
  const width = ref(0)
  const viewTop = ref(0)
  const viewBottom = ref(0)
  const rowHeight = ref(0)

  function measure(): void {
    const el = grid.value
    if (!el) return
    const box = el.getBoundingClientRect()
    const style = getComputedStyle(el)
    width.value = el.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0')
    const viewport = window.innerHeight || document.documentElement.clientHeight
    viewTop.value = -box.top
    viewBottom.value = viewport - box.top
    const card = el.querySelector<HTMLElement>(itemSelector)
    if (card && card.offsetHeight > 0) rowHeight.value = card.offsetHeight
  }

  let frame = 0
  const schedule = () => {
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      measure()
    })
  }
  let resize: ResizeObserver | null = null
  onMounted(() => {
    // Capture: a scroll of any ancestor, not just the window.
    window.addEventListener('scroll', schedule, { capture: true, passive: true })
    window.addEventListener('resize', schedule)
    if (typeof ResizeObserver !== 'undefined' && grid.value) {
      resize = new ResizeObserver(schedule)
      resize.observe(grid.value)
    }
    measure()
  })
  onBeforeUnmount(() => {
    window.removeEventListener('scroll', schedule, { capture: true })
    window.removeEventListener('resize', schedule)
    resize?.disconnect()
    if (frame) cancelAnimationFrame(frame)
  })

  const slice = computed(() =>
    gridSlice({
      width: width.value,
      viewTop: viewTop.value,
      viewBottom: viewBottom.value,
      count: count(),
      minColumn,
      gap,
      rowHeight: rowHeight.value,
      overscan,
      align,
    }),
  )
  return { slice, measure: schedule }
}
