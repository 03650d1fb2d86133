// The display page's one state, shared by its composables, and the context through which they
// reach each other and the scene.
import { reactive } from 'vue'
import { ElMessage } from 'element-plus'
import type { AdaptiveThreeScene } from '../scene'
import { defaultVideoConfig, DEFAULT_HDR_MAP, type ExhibitConfigDraft, type VideoConfig } from '../shared/exhibit-config'
import { WHITE_BG_URL, type BackgroundEntry } from './backgrounds'
import type { Tagline } from './catalogue'
import type { EditorHooks } from './editorHooks'
import type { ExhibitEntry, SideMenuItem } from './navigation'
import type { AnnotatedPoint, PlusButton } from './plus/points'
import type { DisplayQuery } from './settings'

export interface GalleryItem {
  id: string
  path: string
  type: 'image' | 'video'
  viewerPos: { y: string }
  src: string
}

export type { PlusButton } from './plus/points'

export function createDisplayState(query: DisplayQuery) {
  return reactive({
    pageScale: 1,
    editorMode: query.editor,
    exhibits: [] as ExhibitEntry[],
    // The exhibit list has answered at least once (or never will: outside the shell).
    exhibitsLoaded: false,
    exhibitsError: '',
    sideMenuItems: [] as SideMenuItem[],
    currentIndex: -1,
    currentType: '',
    displayMode: 'catalog' as 'catalog' | 'detail',
    catalogEnabled: true,
    buttonsCoexist: false,
    loop: { loopTime: 8.5, autoLoop: false },
    autoLoopActive: false,
    tagline: { enabled: false, html: '', css: '' } as Tagline,
    scrollTail: 0,
    // What the exhibit shows around the scene (drawn by the media panels and plus mode).
    title: { text: '', visible: false },
    description: '',
    intro: { visible: false, text: '', config: null as Record<string, unknown> | null },
    gallery: { show: false, items: [] as GalleryItem[], index: 0 },
    annotatedPoints: [] as AnnotatedPoint[],
    plusButtons: [] as PlusButton[],
    // Plus mode and the media panels.
    focus: { active: false, name: '', video: '', videoPos: { y: '0px' }, audio: '', loop: false, text: '' },
    labelsShown: true,
    plusVideo: { visible: false, src: '', loop: false, offset: '' },
    headerImage: { url: '', shown: false },
    contact: { url: '', open: false },
    music: { path: '', volume: 20, playing: false },
    // Video exhibit.
    videoConfig: defaultVideoConfig() as VideoConfig,
    videoSlots: [
      { src: '', visible: false },
      { src: '', visible: false },
    ],
    activeSlot: 0,
    videoState: 'idle' as VideoStateName,
    videoShown: false,
    // Background and environment.
    backgrounds: [] as BackgroundEntry[],
    backgroundItems: [] as SideMenuItem[],
    selectedBackground: null as BackgroundEntry | null,
    backgroundImage: WHITE_BG_URL,
    backgroundVideo: { url: '', active: false },
    hdrMap: DEFAULT_HDR_MAP,
    hdrRotation: 0,
    hdrDisplay: true,
    editorPanelCollapsed: false,
    // Render diagnostics and the mesh-pressure overlay, from the query or toggled by keys.
    overlays: { perf: query.perf, pressure: query.pressure },
  })
}

export type VideoStateName =
  | 'idle'
  | 'loop_playing'
  | 'click_waiting'
  | 'click_playing'
  | 'standby_looping'
  | 'standby_body_playing'
  | 'sequence_autoplay'
  | 'sequence_dragging'
  | 'sequence_inertia'

export type DisplayState = ReturnType<typeof createDisplayState>

export interface Toasts {
  warning(text: string): void
  info(text: string): void
  error(text: string): void
}

export const elementToasts: Toasts = {
  warning: (message) => void ElMessage({ type: 'warning', message }),
  info: (message) => void ElMessage({ type: 'info', message }),
  error: (message) => void ElMessage({ type: 'error', message }),
}

/** What the composables share: the state, the scene, the query, the tokens and each other. */
export interface DisplayContext {
  state: DisplayState
  query: DisplayQuery
  scene: AdaptiveThreeScene | null
  draft: ExhibitConfigDraft | null
  hooks: EditorHooks
  toasts: Toasts
  tokens: { switch: number; preload: number }
  /** One render tick. */
  tick(): Promise<void>
  inShell(): boolean
  /** Filled as the composables are created. */
  parts: Partial<DisplayParts>
}

export interface DisplayParts {
  nav: import('./useExhibitNavigation').ExhibitNavigation
  loop: import('./useAutoLoop').AutoLoop
  video: import('./useExhibitVideo').ExhibitVideo
  backgrounds: import('./useBackgrounds').Backgrounds
  catalogue: import('./useCatalogue').Catalogue
  plus: import('./plus/usePlusMode').PlusMode
  media: import('./panels/useMediaPanels').MediaPanels
  remote: import('./publish').RemoteDisplay
  perf: import('./perf/usePerfOverlays').PerfOverlays
  publish(): void
}

/** A part by name, once it exists. */
export function part<K extends keyof DisplayParts>(ctx: DisplayContext, name: K): DisplayParts[K] {
  const p = ctx.parts[name]
  if (!p) throw new Error(`display part ${name} is missing`)
  return p as DisplayParts[K]
}

/** Effective display mode: "editor" in editor mode, else the chosen one while the catalogue is allowed. */
export function effectiveMode(state: DisplayState): 'editor' | 'catalog' | 'detail' {
  if (state.editorMode) return 'editor'
  return state.catalogEnabled ? state.displayMode : 'detail'
}

export const catalogueShown = (state: DisplayState) => effectiveMode(state) === 'catalog'
