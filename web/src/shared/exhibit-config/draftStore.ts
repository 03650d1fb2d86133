// One editable configuration per exhibit for the life of the page: the configuration page and
// the display page's editor mode work on the same object, saved or not.
import { effectScope, reactive, watch } from 'vue'
import { getExhibitConfig, saveExhibitConfig, saveTpointScreenPos } from '../../api/catalogue'
import { getImageBlobUrl, toAssetUrl } from '../../api/paths'
import { loadEnvironmentMapOptions } from '../../scene/environmentOptions'
import type { EnvironmentMapOption } from '../../scene/environmentPaths'
import {
  defaultExhibitConfig,
  normalizeExhibitConfig,
  normalizeItemType,
  normalizeMediaItem,
  serializeExhibitConfig,
  type ButtonRow,
  type ExhibitImage,
  type ItemType,
  type TpointRow,
} from './config'
import { readExhibitDocument } from './document'
import { captureVideoFrame } from './videoFrame'
import { clampScreenPos, cloneJson, isPlainObject, labelSizeRule, normalizeCssLength, setOwn, type Plain } from './values'

export interface DraftMetadata {
  exhibitName?: string | null
  itemType?: string | null
  modelPath?: string | null
}

export interface PositionEditor {
  active: boolean
  pointKey: string
  saving: boolean
  originalPosition: { x: number; y: number } | null
}

export interface DraftState {
  exhibitId: number
  exhibitName: string
  itemType: ItemType
  modelPath: string
  config: Plain
  tpointsList: TpointRow[]
  expandedTpointRowKeys: string[]
  buttonsList: ButtonRow[]
  activeTab: string
  loading: boolean
  saving: boolean
  dirty: boolean
  initialized: boolean
  hdrOptions: EnvironmentMapOption[]
  positionEditor: PositionEditor
}

const GALLERY_THUMBNAIL = {
  seekTo: (duration: number) => Math.min(1, 0.1 * duration),
  quality: 0.75,
  as: 'blob-url' as const,
  timeoutMs: 10000,
  errors: {
    noDocument: '当前环境不支持视频缩略图生成',
    noContext: '无法创建视频缩略图上下文',
    noBlob: '视频缩略图生成失败',
    loadFailed: '视频加载失败',
    timeout: '视频缩略图生成超时',
  },
}

const idle = (): PositionEditor => ({ active: false, pointKey: '', saving: false, originalPosition: null })
const isBlobUrl = (url: string) => url.startsWith('blob:')

function tpointRowOf(key: string, value: unknown, draftId: string): TpointRow {
  const p: Plain = isPlainObject(value) ? value : {}
  const pos: Plain = isPlainObject(p.screenPos) ? p.screenPos : {}
  const text = (v: unknown) => (v ? v : '')
  return {
    _draftId: draftId,
    key,
    name: text(p.name),
    labelFontSize: labelSizeRule(p.labelFontSize),
    info: text(p.info),
    screenPos: { x: pos.x ?? 0.5, y: pos.y ?? 0.3 },
    damping: p.damping ?? 0.3,
    focusScale: p.focusScale ?? 2,
    video: text(p.video),
    videoPos: { y: normalizeCssLength(isPlainObject(p.videoPos) ? p.videoPos.y : undefined, '0px') },
    audio: text(p.audio),
    audioMode: p.audioMode || 'once',
    text: text(p.text),
  }
}

function buttonRowOf(label: string, value: unknown): ButtonRow {
  const b: Plain = isPlainObject(value) ? value : {}
  return {
    label,
    video: (b.video || '') as string,
    mode: (b.mode || 'once') as string,
    videoPos: { y: normalizeCssLength(isPlainObject(b.videoPos) ? b.videoPos.y : undefined, '0px') },
  }
}

/** The key "Part" + n (at least three digits) for the first n from `from` that no row uses. */
export function freeLabel(taken: Set<string>, from: number, make: (n: number) => string): string {
  let n = from
  while (taken.has(make(n))) n++
  return make(n)
}

export const tpointKey = (n: number) => `Part${String(n).padStart(3, '0')}`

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
    positionEditor: idle(),
  }) as DraftState

  let tpointCounter = 1
  let mediaCounter = 1
  const nextTpointId = () => `tp-${exhibitId}-${tpointCounter++}`
  const nextMediaId = () => `media-${exhibitId}-${mediaCounter++}`
  let inFlight: Promise<DraftState> | null = null
  let savedPointKeys = new Set<string>()
  let paused = 0
  const assetUrls = new Map<string, string>()
  const previews = new Map<string, string>()

  function getPlainConfig(): Plain {
    return serializeExhibitConfig(state.config, state.tpointsList, state.buttonsList, state.itemType)
  }
  const serialized = () => JSON.stringify(getPlainConfig())
  let baseline = serialized()

  function recomputeDirty(): void {
    state.dirty = serialized() !== baseline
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
      state.positionEditor = idle()
    })
    if (markSaved) {
      savedPointKeys = new Set(state.tpointsList.map((r) => r.key))
      baseline = serialized()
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
      savedPointKeys = new Set(state.tpointsList.map((r) => r.key))
      baseline = JSON.stringify(config)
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

  // Gallery URLs: playback URL per path, thumbnail per path; stale entries are released.
  async function resolveMediaUrls(): Promise<void> {
    const list = (Array.isArray(state.config.im) ? state.config.im : []) as ExhibitImage[]
    const used = new Set(list.map((m) => m.path).filter(Boolean))
    for (const path of [...assetUrls.keys()]) if (!used.has(path)) assetUrls.delete(path)
    for (const [path, url] of [...previews]) {
      if (used.has(path)) continue
      if (isBlobUrl(url)) URL.revokeObjectURL(url)
      previews.delete(path)
    }
    await Promise.all(list.filter((m) => m.path).map((m) => resolveOne(m.path, m.type)))
  }

  async function resolveOne(path: string, type: string): Promise<void> {
    let url = assetUrls.get(path)
    if (!url) {
      try {
        url = await toAssetUrl(path)
      } catch (error) {
        if (type !== 'image') {
          console.warn('解析多媒体预览失败:', path, error)
          return
        }
        url = await getImageBlobUrl(path)
      }
      if (!url) return
      assetUrls.set(path, url)
    }
    if (type === 'image') {
      const held = previews.get(path)
      if (held && held !== url && isBlobUrl(held)) URL.revokeObjectURL(held)
      previews.set(path, url)
    } else if (!previews.has(path)) {
      try {
        const thumb = await captureVideoFrame(url, GALLERY_THUMBNAIL)
        if (previews.has(path) || !assetUrls.has(path)) {
          if (isBlobUrl(thumb)) URL.revokeObjectURL(thumb)
        } else previews.set(path, thumb)
      } catch (error) {
        console.warn('生成视频缩略图失败:', path, error)
      }
    }
  }

  const media = () => (Array.isArray(state.config.im) ? (state.config.im as ExhibitImage[]) : [])

  function addMedia(value: unknown): void {
    if (!value) return
    const item = normalizeMediaItem(value, nextMediaId)
    if (!item) return
    if (!Array.isArray(state.config.im)) state.config.im = []
    ;(state.config.im as ExhibitImage[]).push(item)
    void resolveMediaUrls()
  }

  function removeMedia(index: number): void {
    media().splice(index, 1)
    void resolveMediaUrls()
  }

  function moveMedia(index: number, step: number): void {
    const list = media()
    const to = index + step
    if (index < 0 || index >= list.length || to < 0 || to >= list.length) return
    const [item] = list.splice(index, 1)
    list.splice(to, 0, item)
  }

  function addTpoint(): void {
    if (state.itemType !== 'm3d') return
    const rows = state.tpointsList
    const key = freeLabel(new Set(rows.map((r) => r.key)), rows.length + 1, tpointKey)
    state.activeTab = 'tpoints'
    const row = tpointRowOf(key, { name: `标注点${rows.length + 1}`, labelFontSize: 13, screenPos: { x: 0.5, y: 0.3 } }, nextTpointId())
    rows.push(row)
    ensureTpointExpanded(row._draftId)
  }

  function removeTpoint(index: number): void {
    const row = state.tpointsList[index]
    if (!row) return
    if (state.positionEditor.active && state.positionEditor.pointKey === row.key) cancelPointPositionEdit()
    state.tpointsList.splice(index, 1)
    state.expandedTpointRowKeys = state.expandedTpointRowKeys.filter((id) => id !== row._draftId)
  }

  function addButton(): void {
    if (state.itemType !== 'm3d') return
    state.activeTab = 'buttons'
    const rows = state.buttonsList
    const label = freeLabel(new Set(rows.map((r) => r.label)), rows.length + 1, (n) => `按钮${n}`)
    rows.push({ label, video: '', mode: 'once', videoPos: { y: '0px' } })
  }

  function removeButton(index: number): void {
    if (index >= 0 && index < state.buttonsList.length) state.buttonsList.splice(index, 1)
  }

  const getTpoint = (key: string) => state.tpointsList.find((r) => r.key === key) ?? null

  function setExpandedTpointRows(ids: string[]): void {
    state.expandedTpointRowKeys = [...new Set((ids ?? []).filter(Boolean))]
  }

  function ensureTpointExpanded(id: string): void {
    if (id && !state.expandedTpointRowKeys.includes(id)) state.expandedTpointRowKeys.push(id)
  }

  function updatePointScreenPos(key: string, x: unknown, y: unknown): void {
    const row = getTpoint(key)
    if (row) row.screenPos = { x: clampScreenPos(x), y: clampScreenPos(y) }
  }

  async function startPointPositionEdit(key: string): Promise<TpointRow> {
    await ensureLoaded()
    if (state.positionEditor.active && state.positionEditor.pointKey !== key) cancelPointPositionEdit()
    const row = getTpoint(key)
    if (!row) throw new Error('未找到对应的标注点')
    if (!savedPointKeys.has(key)) await save()
    const pos = row.screenPos as { x: number; y: number }
    quietly(() => {
      state.positionEditor = { active: true, pointKey: key, saving: false, originalPosition: { x: pos.x, y: pos.y } }
    })
    return row
  }

  function cancelPointPositionEdit(): void {
    const { pointKey, originalPosition } = state.positionEditor
    if (pointKey && originalPosition) quietly(() => updatePointScreenPos(pointKey, originalPosition.x, originalPosition.y))
    state.positionEditor = idle()
    recomputeDirty()
  }

  async function confirmPointPositionEdit(): Promise<{ pointKey: string; x: number; y: number } | null> {
    const key = state.positionEditor.pointKey
    const row = state.positionEditor.active && key ? getTpoint(key) : null
    if (!row) return null
    const pos = row.screenPos as { x: unknown; y: unknown }
    const x = clampScreenPos(pos.x)
    const y = clampScreenPos(pos.y)
    row.screenPos = { x, y }
    state.positionEditor.saving = true
    try {
      await saveTpointScreenPos(exhibitId, key, x, y)
      savedPointKeys.add(key)
      let doc: Plain
      try {
        doc = baseline ? JSON.parse(baseline) : getPlainConfig()
      } catch {
        doc = getPlainConfig() as Plain
      }
      if (!isPlainObject(doc.plus_tpoints)) doc.plus_tpoints = {}
      const points = doc.plus_tpoints as Plain
      if (!isPlainObject(points[key])) setOwn(points, key, {})
      ;(points[key] as Plain).screenPos = { x, y }
      baseline = JSON.stringify(doc)
      state.positionEditor = idle()
      recomputeDirty()
      return { pointKey: key, x, y }
    } finally {
      state.positionEditor.saving = false
    }
  }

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
    getMediaPreviewUrl: (item: { path?: string } | null) => (item?.path && previews.get(item.path)) || '',
    getMediaAssetUrl: (item: { path?: string } | null) => (item?.path && assetUrls.get(item.path)) || '',
    getMediaByDraftId: (id: string) => media().find((m) => m._draftId === id) ?? null,
    findMediaIndexByDraftId: (id: string) => media().findIndex((m) => m._draftId === id),
    addMedia,
    removeMedia,
    moveMedia,
    addTpoint,
    removeTpoint,
    addButton,
    removeButton,
    getTpoint,
    setExpandedTpointRows,
    ensureTpointExpanded,
    updatePointScreenPos,
    startPointPositionEdit,
    cancelPointPositionEdit,
    confirmPointPositionEdit,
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
