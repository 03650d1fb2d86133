// Catalogue rules: the tagline to show, the card grid by window width and the scroll tail.
import { legacyTaglineCss, legacyTaglineHtml } from '../features/tagline/tagline'
import type { TaglineSettings } from './settings'
import type { ExhibitEntry } from './navigation'

export interface Tagline {
  enabled: boolean
  html: string
  css: string
}

/** The tagline the catalogue shows: the stored HTML and CSS, each falling back to the older form. */
export function resolveTagline(s: TaglineSettings): Tagline {
  return {
    enabled: s.enabled,
    html: s.html || legacyTaglineHtml(s.text),
    css: s.css || legacyTaglineCss(s),
  }
}

export const taglineShown = (t: Tagline) => t.enabled && t.html.trim() !== ''

export interface GridLayout {
  columns: number
  cardWidth: number
  columnGap: number
  rowGap: number
  gutter: number
  inset: number
  bottom: number
  stackGap: number
  cardMinHeight: number
  gridWidth: number
}

function layout(
  columns: number,
  cardWidth: number,
  columnGap: number,
  rowGap: number,
  gutter: number,
  inset: number,
  cardMinHeight: number,
  stackGap = inset,
): GridLayout {
  return {
    columns,
    cardWidth,
    columnGap,
    rowGap,
    gutter,
    inset,
    bottom: inset,
    stackGap,
    cardMinHeight,
    gridWidth: columns * cardWidth + (columns - 1) * columnGap,
  }
}

/** The grid's sizes for a window width in CSS pixels. */
export function gridLayoutFor(width: number): GridLayout {
  if (width > 900) return { ...layout(3, 228, 42, 16, 16, 28, 304, 16), bottom: 24 }
  if (width > 760) return layout(3, 220, 28, 12, 14, 12, 226)
  if (width > 560) return layout(2, 240, 20, 12, 14, 12, 244)
  return layout(1, 320, 0, 12, 0, 10, 250)
}

/** The empty block after the grid that lets the last row reach the top of the scroll area. */
export function scrollTailHeight(cardHeight: number, visibleHeight: number, scrollHeight: number): number {
  if (!cardHeight || !visibleHeight || scrollHeight <= visibleHeight + 1) return 0
  return Math.max(0, Math.ceil(visibleHeight - cardHeight))
}

export const cardTitle = (e: Pick<ExhibitEntry, 'displayName' | 'projectName'>) => e.displayName || e.projectName || '未命名展品'

export const cardKey = (e: Pick<ExhibitEntry, 'id' | 'projectName'>, index: number) =>
  e.id !== null && e.id !== undefined ? `id-${e.id}` : e.projectName ? `p-${e.projectName}` : `i-${index}`

/**
 * What the catalogue's scroll area holds. Until the exhibit list has answered once it holds
 * nothing (the background shows through): an empty catalogue is never claimed before it was read.
 */
export type CatalogueBody = 'waiting' | 'error' | 'empty' | 'cards'
export function catalogueBody(o: { loaded: boolean; errorText: string; count: number }): CatalogueBody {
  if (o.errorText) return 'error'
  if (!o.loaded) return 'waiting'
  return o.count > 0 ? 'cards' : 'empty'
}
