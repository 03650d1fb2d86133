// What the configuration tabs share with their container: the pickers and drag reporting.
import { inject, type InjectionKey } from 'vue'
import type { ExhibitConfigDraft } from '../../shared/exhibit-config'

export interface TabsContext {
  draft: ExhibitConfigDraft
  visualEditorMode(): boolean
  /** Opens the field picker; the picked path goes to `target[key]`. */
  pickField(kind: 'video' | 'audio', target: Record<string, unknown>, key: string): void
  /** Opens the media picker; the picked path is added to the gallery. */
  pickMedia(kind: 'image' | 'video'): void
  /** A press on a slider that moves the scene (reported in the visual editor only). */
  sliderPress(): void
  /** A length editor of the button position starts or ends a drag. */
  lengthDrag(dragging: boolean): void
  editPointPosition(key: string): void
  previewMedia(draftId: string): void
}

export const TABS_CONTEXT: InjectionKey<TabsContext> = Symbol('exhibit-config-tabs')

export function useTabsContext(): TabsContext {
  const ctx = inject(TABS_CONTEXT)
  if (!ctx) throw new Error('configuration tab outside ExhibitConfigTabs')
  return ctx
}

// Loosely typed view of the configuration for the templates: the document is normalised JSON.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Loose = Record<string, any>
