// The catalogue: opening it (everything of the shown exhibit is put away) and the scroll tail
// that lets the last row of cards reach the top of the scroll area.
import { DEFAULT_HDR_MAP, defaultVideoConfig } from '../shared/exhibit-config'
import { scrollTailHeight } from './catalogue'
import { resetExhibitPanels } from './panels'
import { catalogueShown, part, type DisplayContext } from './state'

export interface CatalogueElements {
  scrollArea(): HTMLElement | null
  firstCard(): HTMLElement | null
}

export function useCatalogue(ctx: DisplayContext, elements: CatalogueElements, closeSideMenu: () => void = () => {}) {
  const { state } = ctx
  let measureToken = 0
  let frame = 0
  let observer: ResizeObserver | null = null
  let observed: HTMLElement | null = null

  function openCatalog({ closeSidePanel = true, interruptLoop = true } = {}): void {
    if (state.editorMode || !state.catalogEnabled) return
    if (interruptLoop) part(ctx, 'loop').interrupt()
    ctx.tokens.switch++
    resetExhibitPanels(ctx)
    state.contact.open = false
    part(ctx, 'video').stopVideoExhibit()
    part(ctx, 'nav').hideCurrentModel()
    state.description = ''
    state.currentIndex = -1
    state.currentType = ''
    state.hdrMap = DEFAULT_HDR_MAP
    state.hdrRotation = 0
    state.videoConfig = defaultVideoConfig()
    state.displayMode = 'catalog'
    ctx.scene?.resetForExhibitSwitch()
    if (closeSidePanel) closeSideMenu()
  }

  function cancelFrame(): void {
    if (frame) cancelAnimationFrame(frame)
    frame = 0
  }

  const hasCards = () => state.exhibits.length > 0

  function measureTail(): void {
    if (!catalogueShown(state) || !hasCards()) {
      cancelFrame()
      state.scrollTail = 0
      return
    }
    cancelFrame()
    frame = requestAnimationFrame(async () => {
      frame = 0
      const mine = ++measureToken
      const area = elements.scrollArea()
      if (!catalogueShown(state) || !hasCards() || !area) {
        state.scrollTail = 0
        return
      }
      if (state.scrollTail !== 0) {
        state.scrollTail = 0
        await ctx.tick()
      }
      if (mine !== measureToken) return
      const card = elements.firstCard()
      state.scrollTail = scrollTailHeight(card?.offsetHeight ?? 0, area.clientHeight, area.scrollHeight)
    })
  }

  /** Follows the scroll area as it appears and disappears; any change of its size measures again. */
  function observeScrollArea(): void {
    const area = elements.scrollArea()
    if (area === observed) return
    observer?.disconnect()
    observed = area
    if (!area) {
      state.scrollTail = 0
      return
    }
    if (typeof ResizeObserver !== 'undefined') {
      observer ??= new ResizeObserver(() => measureTail())
      observer.observe(area)
    }
    measureTail()
  }

  function dispose(): void {
    cancelFrame()
    measureToken++
    observer?.disconnect()
    observer = null
    observed = null
  }

  return { openCatalog, measureTail, observeScrollArea, dispose }
}

export type Catalogue = ReturnType<typeof useCatalogue>
