// The exhibit display configuration: the typed document and its reader, the editor's rules and the
// per-exhibit draft store.
export * from './values'
export * from './config'
export * from './videoFrame'
export { getExhibitConfigDraft, useExhibitConfigDraft, clearExhibitConfigDrafts, type ExhibitConfigDraft, type DraftState } from './draftStore'
export * from './document'
