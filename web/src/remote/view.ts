// Puts the render model on the page. Every text from the service goes in through textContent.
import { canControl } from './gates'
import {
  EMPTY_EXHIBITS,
  EMPTY_PLUS_BUTTONS,
  EMPTY_TPOINTS,
  exhibitEntries,
  plusButtonEntries,
  tpointEntries,
  type ListCommand,
  type ListEntry,
} from './lists'
import { bannerRule, chips, countLine, currentLine, focusLine, modeLine, touchpadView } from './renderModel'
import type { PageState } from './state'

export interface PageElements {
  controllerName: HTMLInputElement
  reconnectBtn: HTMLButtonElement
  statusChips: HTMLElement
  statusBanner: HTMLElement
  currentMeta: HTMLElement
  touchpad: HTMLElement
  touchpadHint: HTMLElement
  modeMeta: HTMLElement
  focusMeta: HTMLElement
  tpointList: HTMLElement
  plusButtonList: HTMLElement
  exhibitCountMeta: HTMLElement
  exhibitList: HTMLElement
  commandButtons: HTMLButtonElement[]
}

const IDS = [
  'controllerName',
  'reconnectBtn',
  'statusChips',
  'statusBanner',
  'currentMeta',
  'touchpad',
  'touchpadHint',
  'modeMeta',
  'focusMeta',
  'tpointList',
  'plusButtonList',
  'exhibitCountMeta',
  'exhibitList',
] as const

export function findElements(doc: Document): PageElements {
  const found: Record<string, HTMLElement> = {}
  for (const id of IDS) {
    const el = doc.getElementById(id)
    if (!el) throw new Error(`phone page: #${id} missing`)
    found[id] = el
  }
  const commandButtons = Array.from(doc.querySelectorAll<HTMLButtonElement>('button[data-command]'))
  return { ...(found as unknown as Omit<PageElements, 'commandButtons'>), commandButtons }
}

function element(doc: Document, tag: string, className: string, text: string): HTMLElement {
  const el = doc.createElement(tag)
  el.className = className
  el.textContent = text
  return el
}

export function renderList(
  container: HTMLElement,
  entries: ListEntry[],
  emptyText: string,
  enabled: boolean,
  send: (command: ListCommand) => void,
): void {
  const doc = container.ownerDocument
  if (entries.length === 0) {
    container.replaceChildren(element(doc, 'div', 'list-empty', emptyText))
    return
  }
  const fragment = doc.createDocumentFragment()
  for (const entry of entries) {
    const button = doc.createElement('button')
    button.type = 'button'
    button.className = entry.current ? 'list-item current' : 'list-item'
    button.disabled = !enabled
    button.append(element(doc, 'span', 'item-title', entry.title))
    if (entry.sub) button.append(element(doc, 'span', 'item-sub', entry.sub))
    button.addEventListener('click', () => send(entry.command))
    fragment.append(button)
  }
  container.replaceChildren(fragment)
}

export function renderPage(els: PageElements, state: PageState, send: (command: ListCommand) => void): void {
  const doc = els.statusChips.ownerDocument
  els.statusChips.replaceChildren(
    ...chips(state).map((chip) => {
      const el = element(doc, 'span', 'chip', chip.text)
      el.dataset.look = chip.look
      return el
    }),
  )
  const display = state.display
  els.currentMeta.textContent = currentLine(display)
  els.modeMeta.textContent = modeLine(display)
  els.focusMeta.textContent = focusLine(display)
  els.exhibitCountMeta.textContent = countLine(display)
  const pad = touchpadView(state)
  els.touchpad.classList.toggle('active', pad.active)
  els.touchpadHint.textContent = pad.hint
  const banner = bannerRule(state)
  if (banner) state.banner = banner
  els.statusBanner.textContent = state.banner.text
  els.statusBanner.dataset.look = state.banner.look
  const enabled = canControl(state)
  for (const button of els.commandButtons) button.disabled = !enabled
  renderList(els.tpointList, tpointEntries(display), EMPTY_TPOINTS, enabled, send)
  renderList(els.plusButtonList, plusButtonEntries(display), EMPTY_PLUS_BUTTONS, enabled, send)
  renderList(els.exhibitList, exhibitEntries(display), EMPTY_EXHIBITS, enabled, send)
}
