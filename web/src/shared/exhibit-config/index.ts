// The exhibit display configuration: document rules and the per-exhibit draft store.
export * from './values'
export * from './config'
export * from './videoFrame'
export { getExhibitConfigDraft, useExhibitConfigDraft, clearExhibitConfigDrafts, type ExhibitConfigDraft, type DraftState } from './draftStore'
