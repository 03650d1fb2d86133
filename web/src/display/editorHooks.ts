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
}

export function noEditorHooks(): EditorHooks {
  return { draftLoaded() {}, modelLoaded() {}, togglePanel() {}, refreshPreview() {}, dispose() {} }
}

export const editorHooks: EditorHooks = noEditorHooks()
