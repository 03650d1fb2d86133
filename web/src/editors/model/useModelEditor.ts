// The model editor page state: source, load and dispose, tree and selection, undo, statistics
// and export; node edits and the timeline live in their own files.
import * as THREE from 'three'
import { computed, reactive, ref, shallowRef } from 'vue'
import { ElMessage } from 'element-plus'
import { toAssetUrl } from '../../api/paths'
import { errorText } from '../../shared/feedback'
import { DEFAULT_MODEL_NAME, DEFAULT_MODEL_PATH, exportFileName, queryText, sourceTypeOf, subtitleOf } from './formats'
import { exportModelGlb } from './glbExport'
import { createHistory } from './history'
import { materialsInSubtree, meshesUsing } from './modelParts'
import { objectEdits } from './objectEdits'
import { computeStats, emptyStats, type ModelStats } from './modelSummary'
import { selectedInfoOf, type SelectedInfo } from './selectedInfo'
import { selectionOutlines } from './selectionOutlines'
import { buildTree, expandedKeysOf, loadGlb, releaseModel, type LoadedModel, type TreeNode } from './useModelLoader'
import type { ModelView } from './useModelView'
import { useModelTimeline } from './useModelTimeline'

export type { TransformKind } from './objectEdits'
export type { AnimationState } from './useModelTimeline'

export function useModelEditor(query: Record<string, unknown>) {
  const source = reactive({
    path: queryText(query.assetPath) || DEFAULT_MODEL_PATH,
    name: queryText(query.assetName) || DEFAULT_MODEL_NAME,
    objectUrl: '',
  })
  const displayName = computed(() => source.name || DEFAULT_MODEL_NAME)
  const subtitle = computed(() => subtitleOf(source.path, source.objectUrl))
  const sourceType = computed(() => sourceTypeOf(source.objectUrl))
  const exportName = computed(() => exportFileName(displayName.value))

  const status = ref('等待加载')
  const loading = ref(false)
  const exporting = ref(false)
  const loaded = ref(false)
  const model = shallowRef<LoadedModel | null>(null)
  const nodeIndex = new Map<string, THREE.Object3D>()
  const treeNodes = new Map<string, TreeNode>()
  const tree = ref<TreeNode[]>([])
  const expandedKeys = ref<string[]>([])
  const selectedId = ref('')
  const selectedInfo = ref<SelectedInfo | null>(null)
  const sameMaterial = ref(new Set<string>())
  const stats = ref<ModelStats>(emptyStats())
  const historyVersion = ref(0)
  const history = createHistory(Date.now, () => historyVersion.value++)
  const canUndo = computed(() => (historyVersion.value, history.undoStack.length > 0))
  const canRedo = computed(() => (historyVersion.value, history.redoStack.length > 0))
  /** Bumped after every edit, so panels that show model contents rebuild. */
  const editVersion = ref(0)
  let view: ModelView | null = null
  let alive = true
  const disposeHooks: (() => void)[] = []

  const selectedObject = () => (selectedId.value ? (nodeIndex.get(selectedId.value) ?? null) : null)

  function rebuildInfo() {
    const object = selectedObject()
    selectedInfo.value = object ? selectedInfoOf(object, sameMaterial.value.size) : null
  }

  function afterEdit() {
    rebuildInfo()
    editVersion.value++
  }

  const timeline = useModelTimeline(rebuildInfo)
  const { animation } = timeline
  const edits = objectEdits({ history, nodeIndex, treeNodes, selectedObject, afterEdit })

  function attachView(v: ModelView) {
    view = v
  }

  const outlines = selectionOutlines()
  const refreshOutlines = () => outlines(sameMaterial.value, selectedId.value, nodeIndex, view?.scene ?? null)

  function onFrame(delta: number) {
    timeline.advance(delta)
    rebuildInfo()
    const object = selectedObject()
    const box = view?.selectionBox
    if (box) {
      if (object && object.visible) {
        box.box.setFromObject(object)
        box.visible = !box.box.isEmpty()
      } else box.visible = false
    }
    refreshOutlines()
  }

  function disposeModel() {
    history.clear()
    loaded.value = false
    const current = model.value
    if (current) releaseModel(current)
    model.value = null
    timeline.stop()
    nodeIndex.clear()
    treeNodes.clear()
    for (const hook of disposeHooks) hook()
    sameMaterial.value = new Set()
    refreshOutlines()
    tree.value = []
    expandedKeys.value = []
    selectedId.value = ''
    selectedInfo.value = null
    stats.value = emptyStats()
    if (view) view.selectionBox.visible = false
    editVersion.value++
  }

  async function modelUrl(): Promise<string> {
    return source.objectUrl || (await toAssetUrl(source.path))
  }

  async function load() {
    if (loading.value) return
    loading.value = true
    status.value = '加载中...'
    disposeModel()
    view?.restartClock()
    let url: string
    try {
      url = await modelUrl()
    } catch (error) {
      console.error('模型地址解析失败:', error)
      status.value = `失败: ${errorText(error)}`
      loading.value = false
      return
    }
    let next: LoadedModel
    try {
      next = await loadGlb(url, (percent) => {
        status.value = percent === null ? '加载中...' : `加载中: ${percent}%`
      })
    } catch (error) {
      console.error('加载失败:', error)
      status.value = `失败: ${errorText(error)}`
      loading.value = false
      return
    }
    // The page went away while the file loaded: let the model go, never add it.
    if (!alive || !view) {
      releaseModel(next)
      return
    }
    try {
      view.scene.add(next.root)
      model.value = next
      tree.value = [buildTree(next.scene, nodeIndex)]
      // The reactive rows, so a visibility edit shows in the tree at once.
      const collect = (n: TreeNode) => {
        treeNodes.set(n.id, n)
        n.children.forEach(collect)
      }
      collect(tree.value[0])
      expandedKeys.value = expandedKeysOf(tree.value[0])
      timeline.start(next.scene, next.clips)
      stats.value = computeStats(next.scene, next.clips.length)
      loaded.value = true
      status.value = '加载成功'
      editVersion.value++
      requestAnimationFrame(() => {
        view?.resize()
        view?.frame(next.root)
      })
    } catch (error) {
      console.error('模型初始化失败:', error)
      disposeModel()
      status.value = `失败: ${errorText(error)}`
    } finally {
      loading.value = false
    }
  }

  // Selection
  function select(id: string) {
    if (!nodeIndex.has(id)) return
    if (id !== selectedId.value) sameMaterial.value = new Set()
    selectedId.value = id
    rebuildInfo()
  }

  function undo() {
    const label = history.undo()
    if (label !== null) status.value = `已撤回: ${label}`
  }
  function redo() {
    const label = history.redo()
    if (label !== null) status.value = `已重做: ${label}`
  }

  // Same-material selection
  function selectSameMaterial() {
    const object = selectedObject()
    if (!object) {
      ElMessage.warning('请先选中一个对象')
      return
    }
    const materials = materialsInSubtree(object)
    if (materials.size === 0) {
      sameMaterial.value = new Set()
      ElMessage.warning('当前对象没有可匹配的材质')
      return
    }
    const ids = meshesUsing(model.value?.scene, materials)
    sameMaterial.value = ids
    rebuildInfo()
    if (ids.size === 0) {
      status.value = '没有找到同材质模型'
      ElMessage.info('没有找到同材质模型')
    } else {
      status.value = `已选中 ${ids.size} 个同材质模型`
      ElMessage.success(`已选中 ${ids.size} 个同材质模型`)
    }
  }

  // Export
  async function exportGlb() {
    const current = model.value
    if (!current) {
      ElMessage.warning('当前没有可导出的模型')
      return
    }
    exporting.value = true
    const previousStatus = status.value
    status.value = '正在导出GLB...'
    try {
      if (!(await exportModelGlb(current, exportName.value))) {
        status.value = previousStatus
        return
      }
      status.value = 'GLB导出成功'
      ElMessage.success('GLB 导出成功')
    } catch (error) {
      console.error('导出 GLB 失败:', error)
      status.value = `导出失败: ${errorText(error)}`
      ElMessage.error(`导出失败: ${errorText(error)}`)
    } finally {
      exporting.value = false
    }
  }

  function unmount() {
    alive = false
    disposeModel()
    if (source.objectUrl.startsWith('blob:')) URL.revokeObjectURL(source.objectUrl)
  }

  return {
    source,
    displayName,
    subtitle,
    sourceType,
    exportName,
    status,
    loading,
    exporting,
    loaded,
    model,
    tree,
    expandedKeys,
    selectedId,
    selectedInfo,
    sameMaterial,
    stats,
    animation,
    canUndo,
    canRedo,
    editVersion,
    history,
    nodeIndex,
    selectedObject,
    attachView,
    onFrame,
    load,
    disposeModel,
    select,
    setVisible: edits.setVisible,
    setTransform: edits.setTransform,
    undo,
    redo,
    selectSameMaterial,
    togglePlay: timeline.togglePlay,
    seek: timeline.seek,
    startScrub: timeline.startScrub,
    endScrub: timeline.endScrub,
    exportGlb,
    unmount,
    afterEdit,
    rebuildInfo,
    onDispose: (hook: () => void) => disposeHooks.push(hook),
  }
}

export type ModelEditor = ReturnType<typeof useModelEditor>
