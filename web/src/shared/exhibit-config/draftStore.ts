// One editable configuration per exhibit for the life of the page: the configuration page and
// the display page's editor mode work on the same object, saved or not.
import { effectScope, reactive, watch } from 'vue'
import { getExhibitConfig, saveExhibitConfig } from '../../api/catalogue'
import { loadEnvironmentMapOptions } from '../../scene/environmentOptions'
import {
  defaultExhibitConfig,
  normalizeExhibitConfig,
  normalizeItemType,
  normalizeMediaItem,
  serializeExhibitConfig,
  type ExhibitImage,
} from './config'
import { readExhibitDocument } from './document'
import { draftMedia } from './draftMedia'
import { draftPoints } from './draftPoints'
import { buttonRowOf, idlePositionEditor, tpointRowOf, type DraftMetadata, type DraftState } from './draftRows'
import { cloneJson, isPlainObject, type Plain } from './values'

export { freeLabel, tpointKey, type DraftMetadata, type DraftState, type PositionEditor } from './draftRows'

/** A new store for one exhibit; `getExhibitConfigDraft` keeps one per id. */
export function useExhibitConfigDraft(exhibitId: number, metadata: DraftMetadata = {}) {
  const initialType = normalizeItemType(metadata.itemType)
  const state = reactive<DraftState>({
    exhibitId,
    exhibitName: metadata.exhibitName || '展品',
    itemType: initialType,
    modelPath: '',
    config: defaultExhibitConfig(initialType) as Plain,
    tpointsList: [],
    expandedTpointRowKeys: [],
    buttonsList: [],
    activeTab: 'basic',
    loading: false,
    saving: false,
    dirty: false,
    initialized: false,
    hdrOptions: [],
    positionEditor: idlePositionEditor(),
  }) as DraftState

  let tpointCounter = 1
  const nextTpointId = () => `tp-${exhibitId}-${tpointCounter++}`
  let inFlight: Promise<DraftState> | null = null
  // The last saved document as text, and the hotspots it holds.
  const saved = { baseline: '', pointKeys: new Set<string>() }
  let paused = 0
  const gallery = draftMedia(state, exhibitId)
  const { nextMediaId, resolveMediaUrls } = gallery

  function getPlainConfig(): Plain {
    return serializeExhibitConfig(state.config, state.tpointsList, state.buttonsList, state.itemType)
  }
  const serialized = () => JSON.stringify(getPlainConfig())
  saved.baseline = serialized()

  function recomputeDirty(): void {
    state.dirty = serialized() !== saved.baseline
  }

  function quietly<T>(change: () => T): T {
    paused++
    try {
      return change()
    } finally {
      paused--
    }
  }

  const scope = effectScope(true)
  scope.run(() => {
    watch(
      () => state.config,
      () => {
        if (!paused) recomputeDirty()
        void resolveMediaUrls()
      },
      { deep: true },
    )
    watch([() => state.tpointsList, () => state.buttonsList], () => !paused && recomputeDirty(), { deep: true })
  })

  function applyDocument(document: unknown, meta: DraftMetadata, markSaved = true): void {
    const doc = readExhibitDocument(document)
    const itemType = normalizeItemType(meta.itemType) || normalizeItemType(doc.item_type) || state.itemType
    const normalized = normalizeExhibitConfig(doc, itemType) as Plain
    const modelPath = typeof meta.modelPath === 'string' ? meta.modelPath : typeof doc.model_path === 'string' ? doc.model_path : state.modelPath
    quietly(() => {
      state.itemType = itemType
      state.modelPath = modelPath || ''
      const im = Array.isArray(normalized.im) ? normalized.im : []
      normalized.im = im.map((m) => normalizeMediaItem(m, nextMediaId)).filter((m): m is ExhibitImage => !!m)
      if (itemType === 'm3d') {
        state.tpointsList = Object.entries((normalized.plus_tpoints as Plain) ?? {}).map(([k, v]) => tpointRowOf(k, v, nextTpointId()))
        state.buttonsList = Object.entries((normalized.buttons as Plain) ?? {}).map(([k, v]) => buttonRowOf(k, v))
      } else {
        state.tpointsList = []
        state.buttonsList = []
      }
      state.config = normalized
      state.expandedTpointRowKeys = []
      state.exhibitName = meta.exhibitName || (normalized.name as string) || state.exhibitName || '展品'
      state.initialized = true
      if (markSaved) state.dirty = false
      state.positionEditor = idlePositionEditor()
    })
    if (markSaved) {
      saved.pointKeys = new Set(state.tpointsList.map((r) => r.key))
      saved.baseline = serialized()
    }
    void resolveMediaUrls()
    if (!markSaved) recomputeDirty()
  }

  async function ensureLoaded(force = false): Promise<DraftState> {
    if (state.initialized && !force) return state
    if (inFlight && !force) {
      await inFlight
      return state
    }
    let load: Promise<DraftState> | null = null
    load = (async () => {
      state.loading = true
      try {
        state.hdrOptions = await loadEnvironmentMapOptions()
        const doc = readExhibitDocument(await getExhibitConfig(exhibitId))
        applyDocument(doc, {
          exhibitName: metadata.exhibitName,
          itemType: metadata.itemType,
          modelPath: typeof doc.model_path === 'string' ? doc.model_path : '',
        })
        return state
      } finally {
        state.loading = false
        if (inFlight === load) inFlight = null
      }
    })()
    inFlight = load
    return load
  }

  async function save(options: { onSuccess?: (config: Plain) => void } = {}): Promise<Plain> {
    state.saving = true
    try {
      const config = getPlainConfig()
      await saveExhibitConfig(exhibitId, config)
      saved.pointKeys = new Set(state.tpointsList.map((r) => r.key))
      saved.baseline = JSON.stringify(config)
      state.dirty = false
      if (typeof options.onSuccess === 'function') options.onSuccess(config)
      return config
    } finally {
      state.saving = false
    }
  }

  function applyJsonPreview(text: string): void {
    const parsed = JSON.parse(text)
    const copy: Plain = isPlainObject(parsed) ? cloneJson(parsed) : {}
    for (const key of ['config_json', 'id', 'project_name', 'description', 'item_type', 'model_path']) delete copy[key]
    const normalized = normalizeExhibitConfig(copy, state.itemType)
    applyDocument(normalized, { exhibitName: state.exhibitName, itemType: state.itemType }, false)
  }

  const points = draftPoints({
    state,
    exhibitId,
    saved,
    nextTpointId,
    quietly,
    recomputeDirty,
    getPlainConfig,
    ensureLoaded: () => ensureLoaded(),
    save: () => save(),
  })

  function updateMetadata(meta: DraftMetadata = {}): void {
    if (meta.exhibitName) state.exhibitName = meta.exhibitName
    const type = normalizeItemType(meta.itemType)
    if (type) state.itemType = type
  }

  return {
    state,
    ensureLoaded,
    save,
    getPlainConfig,
    getJsonPreview: () => JSON.stringify(getPlainConfig(), null, 2),
    applyJsonPreview,
    resolveMediaUrls,
    getMediaPreviewUrl: gallery.getMediaPreviewUrl,
    getMediaAssetUrl: gallery.getMediaAssetUrl,
    getMediaByDraftId: gallery.getMediaByDraftId,
    findMediaIndexByDraftId: gallery.findMediaIndexByDraftId,
    addMedia: gallery.addMedia,
    removeMedia: gallery.removeMedia,
    moveMedia: gallery.moveMedia,
    ...points,
    updateMetadata,
  }
}

export type ExhibitConfigDraft = ReturnType<typeof useExhibitConfigDraft>

const registry = new Map<number, ExhibitConfigDraft>()

/** The one store of an exhibit id for the life of the page; metadata given is applied each time. */
export function getExhibitConfigDraft(exhibitId: number | string, metadata: DraftMetadata = {}): ExhibitConfigDraft {
  const id = Number(exhibitId)
  let store = registry.get(id)
  if (!store) {
    store = useExhibitConfigDraft(id, metadata)
    registry.set(id, store)
  }
  store.updateMetadata(metadata)
  return store
}

/** Forgets every store (tests; a reload does the same). */
export function clearExhibitConfigDrafts(): void {
  registry.clear()
}
