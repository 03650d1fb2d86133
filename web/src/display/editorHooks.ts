// Where the configuration editor plugs into the display page. Until it does, every hook does
// nothing; the page calls them at the moments the editor needs.
import type { ExhibitConfigDraft } from '../shared/exhibit-config'
import type { AdaptiveThreeScene } from '../scene'

export interface EditorHooks {
  /** The draft has loaded at start: install the watchers that apply its changes to the scene. */
  draftLoaded(draft: ExhibitConfigDraft): void
  /** A model exhibit has loaded in editor mode: apply the draft; start `editPoint` editing. */
  modelLoaded(draft: ExhibitConfigDraft, scene: AdaptiveThreeScene | null, editPoint: string): void
  /** Ctrl+H: collapse or expand the editor panel. */
  togglePanel(): void
  /** Ctrl+R: refresh the preview. */
  refreshPreview(): void
  /** Leaving the page. */
  dispose(): void
  // The label layer of plus mode.
  /** Until this time (ms) label clicks and focus are ignored: a label drag has just ended. */
  labelDragSuppressedUntil(): number
  /** The key of the point whose position is being edited, or ''. */
  positionEditedPoint(): string
  /** Extra classes of a label box (the editor's look). */
  labelClass(pointId: string): string
  /** A pointer press on a label (the right-button drag). */
  labelPointerDown(pointId: string, event: PointerEvent): void
}

export function noEditorHooks(): EditorHooks {
  return {
    draftLoaded() {},
    modelLoaded() {},
    togglePanel() {},
    refreshPreview() {},
    dispose() {},
    labelDragSuppressedUntil: () => 0,
    positionEditedPoint: () => '',
    labelClass: () => '',
    labelPointerDown() {},
  }
}

export const editorHooks: EditorHooks = noEditorHooks()
