// The display state the phones see, built from the page state alone, keys in their fixed order.
import { storedMediaPathOf } from '../../api/pathRules'
import type { RemoteDisplayState } from '../../api/types'
import { introAvailable } from '../panels/rules'
import { catalogueShown, effectiveMode, type DisplayState } from '../state'
import type { ExhibitEntry } from '../navigation'

const shownName = (e: ExhibitEntry) => e.displayName || e.projectName || ''

// Phones get the stored media path of a preview, never a local file path: the state goes to
// every phone on the network, before approval too.
function previewOf(e: ExhibitEntry): string {
  const stored = e.preview_path ? storedMediaPathOf(e.preview_path) : ''
  return stored.startsWith('/sitepack/') ? stored : ''
}

const textOf = (v: unknown) => (typeof v === 'string' ? v : '')

/** The phones may drag the model: a model exhibit on the main route with nothing over it. */
export function touchpadEnabled(state: DisplayState, routePath: string): boolean {
  return (
    routePath === '/main' &&
    !state.editorMode &&
    !catalogueShown(state) &&
    state.currentType === 'm3d' &&
    !state.plusVideo.visible &&
    !state.gallery.show &&
    !state.videoSlots.some((s) => s.visible)
  )
}

export function buildRemoteDisplayState(state: DisplayState, routePath: string): RemoteDisplayState {
  const current = state.currentIndex >= 0 ? state.exhibits[state.currentIndex] : undefined
  return {
    routePath,
    routeControllable: routePath === '/main' && !state.editorMode,
    displayMode: effectiveMode(state),
    currentExhibit: current
      ? {
          id: current.id ?? null,
          index: state.currentIndex,
          projectName: current.projectName || '',
          displayName: shownName(current),
          type: current.type || '',
        }
      : null,
    exhibits: state.exhibits.map((e, index) => ({
      id: e.id ?? null,
      index,
      projectName: e.projectName || '',
      displayName: shownName(e),
      type: e.type || '',
      preview: previewOf(e),
    })),
    tpoints: state.annotatedPoints.map((p) => ({
      id: p.id,
      label: p.label || textOf(p.source?.name) || p.name || p.id,
      name: p.name || textOf(p.source?.name),
      hasVideo: !!(p.video || textOf(p.source?.video)),
      hasAudio: !!(p.audio || textOf(p.source?.audio)),
    })),
    plusButtons: state.plusButtons.map((b, index) => ({ index, label: b.label || `按钮 ${index + 1}` })),
    focusMode: { active: state.focus.active, name: state.focus.name || '', hasVideo: !!state.focus.video, hasAudio: !!state.focus.audio },
    gallery: { open: state.gallery.show, available: state.gallery.items.length > 0, index: state.gallery.index, total: state.gallery.items.length },
    autoLoop: { active: state.autoLoopActive },
    backgroundMusic: { available: !!state.music.path, playing: state.music.playing },
    contact: { available: !!state.contact.url, open: state.contact.open },
    intro: { available: introAvailable({ config: state.intro.config, description: state.description }), visible: state.intro.visible },
    touchpadEnabled: touchpadEnabled(state, routePath),
  }
}
