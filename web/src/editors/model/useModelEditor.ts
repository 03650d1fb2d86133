// The model editor page state: source, load and dispose, tree and selection, node edits with
// undo, the first clip's timeline, statistics and export.
import * as THREE from 'three'
import { computed, reactive, ref, shallowRef } from 'vue'
import { ElMessage } from 'element-plus'
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js'
import { isInShell, saveDialog, writeFile } from '../../bridge'
import { toAssetUrl } from '../../api/paths'
import { errorText } from '../../shared/feedback'
import { DEFAULT_MODEL_NAME, DEFAULT_MODEL_PATH, exportFileName, queryText, sourceTypeOf, subtitleOf } from './formats'
import { createHistory } from './history'
import { isMesh, materialsOf } from './modelParts'
import { computeStats, emptyStats, type ModelStats } from './modelSummary'
import { selectedInfoOf, type SelectedInfo } from './selectedInfo'
import { buildTree, expandedKeysOf, loadGlb, releaseModel, type LoadedModel, type TreeNode } from './useModelLoader'
import type { ModelView } from './useModelView'

export interface AnimationState {
  hasAnimation: boolean
  isPlaying: boolean
  isScrubbing: boolean
  currentTime: number
  duration: number
  clipName: string
  resumeAfterScrub: boolean
}

function idleAnimation(): AnimationState {
  return { hasAnimation: false, isPlaying: false, isScrubbing: false, currentTime: 0, duration: 0, clipName: '', resumeAfterScrub: false }
}

interface ObjectSnapshot {
  visible: boolean
  position: THREE.Vector3
  rotation: THREE.Euler
  scale: THREE.Vector3
}

function snapshotOf(o: THREE.Object3D): ObjectSnapshot {
  return { visible: o.visible, position: o.position.clone(), rotation: o.rotation.clone(), scale: o.scale.clone() }
}

export type TransformKind = 'position' | 'rotation' | 'scale'
const TRANSFORM_LABELS: Record<TransformKind, string> = { position: '位置 ', rotation: '旋转 ', scale: '缩放 ' }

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
  const animation = reactive<AnimationState>(idleAnimation())
  const historyVersion = ref(0)
  const history = createHistory(Date.now, () => historyVersion.value++)
  const canUndo = computed(() => (historyVersion.value, history.undoStack.length > 0))
  const canRedo = computed(() => (historyVersion.value, history.redoStack.length > 0))
  /** Bumped after every edit, so panels that show model contents rebuild. */
  const editVersion = ref(0)
  let mixer: THREE.AnimationMixer | null = null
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

  function attachView(v: ModelView) {
    view = v
  }

  // One outline per same-material mesh other than the selection, fitted every frame.
  const outlines = new Map<string, THREE.Box3Helper>()
  function refreshOutlines() {
    for (const [id, helper] of outlines) {
      if (sameMaterial.value.has(id) && id !== selectedId.value) continue
      helper.removeFromParent()
      helper.dispose()
      outlines.delete(id)
    }
    if (!view) return
    for (const id of sameMaterial.value) {
      if (id === selectedId.value) continue
      const object = nodeIndex.get(id)
      if (!object) continue
      let helper = outlines.get(id)
      if (!helper) {
        helper = new THREE.Box3Helper(new THREE.Box3(), 0x4da3ff)
        outlines.set(id, helper)
        view.scene.add(helper)
      }
      helper.visible = object.visible
      if (object.visible) helper.box.setFromObject(object)
    }
  }

  function onFrame(delta: number) {
    if (mixer && animation.isPlaying && !animation.isScrubbing) {
      mixer.update(delta)
      const d = animation.duration
      animation.currentTime = d > 0 ? Math.max(0, mixer.time % d) : 0
    }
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
    mixer?.stopAllAction()
    mixer = null
    nodeIndex.clear()
    treeNodes.clear()
    for (const hook of disposeHooks) hook()
    sameMaterial.value = new Set()
    refreshOutlines()
    tree.value = []
    expandedKeys.value = []
    selectedId.value = ''
    selectedInfo.value = null
    Object.assign(animation, idleAnimation())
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
      if (next.clips.length > 0) {
        mixer = new THREE.AnimationMixer(next.scene)
        const clip = next.clips[0]
        mixer.clipAction(clip).setLoop(THREE.LoopRepeat, Infinity).play()
        mixer.setTime(0)
        Object.assign(animation, {
          hasAnimation: true,
          isPlaying: true,
          duration: clip.duration || 0,
          clipName: clip.name || '默认动画',
          currentTime: 0,
        })
      }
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

  function restoreObject(object: THREE.Object3D, snap: ObjectSnapshot) {
    object.visible = snap.visible
    object.position.copy(snap.position)
    object.rotation.copy(snap.rotation)
    object.scale.copy(snap.scale)
    object.updateMatrixWorld(true)
    const node = treeNodes.get(object.uuid)
    if (node) node.visible = snap.visible
    afterEdit()
  }

  function recordObjectEdit(object: THREE.Object3D, before: ObjectSnapshot, label: string, mergeKey?: string) {
    const after = snapshotOf(object)
    history.record({
      label,
      mergeKey,
      undo: () => restoreObject(object, before),
      redo: () => restoreObject(object, after),
    })
  }

  function setVisible(id: string, visible: boolean) {
    const object = nodeIndex.get(id)
    if (!object || object.visible === visible) return
    const before = snapshotOf(object)
    object.visible = visible
    const node = treeNodes.get(id)
    if (node) node.visible = visible
    afterEdit()
    recordObjectEdit(object, before, visible ? '显示对象' : '隐藏对象')
  }

  function setTransform(kind: TransformKind, axis: 'x' | 'y' | 'z', value: unknown) {
    const object = selectedObject()
    const n = typeof value === 'number' ? value : Number(value)
    if (!object || typeof value === 'boolean' || value === '' || value === null || !Number.isFinite(n)) return
    const next = kind === 'rotation' ? THREE.MathUtils.degToRad(n) : n
    const current = object[kind][axis]
    if (Math.abs(next - current) < 0.000001) return
    const before = snapshotOf(object)
    object[kind][axis] = next
    object.updateMatrixWorld(true)
    afterEdit()
    recordObjectEdit(object, before, TRANSFORM_LABELS[kind] + axis.toUpperCase(), `object:${object.uuid}:${kind}:${axis}`)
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
  function materialsInSubtree(object: THREE.Object3D): Set<THREE.Material> {
    const out = new Set<THREE.Material>()
    object.traverse((o) => {
      if (isMesh(o)) for (const m of materialsOf(o)) out.add(m)
    })
    return out
  }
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
    const ids = new Set<string>()
    model.value?.scene.traverse((o) => {
      if (isMesh(o) && materialsOf(o).some((m) => materials.has(m))) ids.add(o.uuid)
    })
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

  // Timeline
  function togglePlay() {
    if (!animation.hasAnimation) return
    animation.isPlaying = !animation.isPlaying
  }
  function seek(time: number) {
    if (!mixer) return
    const t = Math.min(animation.duration, Math.max(0, Number.isFinite(time) ? time : 0))
    mixer.setTime(t)
    animation.currentTime = t
    rebuildInfo()
  }
  function startScrub() {
    if (!animation.hasAnimation || animation.isScrubbing) return
    animation.resumeAfterScrub = animation.isPlaying
    animation.isPlaying = false
    animation.isScrubbing = true
  }
  function endScrub(time: number) {
    seek(time)
    if (animation.isScrubbing && animation.resumeAfterScrub) animation.isPlaying = true
    animation.isScrubbing = false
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
      // The loaded scene, not the preview root: the display scaling stays out of the file.
      const result = await new GLTFExporter().parseAsync(current.scene, {
        binary: true,
        onlyVisible: false,
        maxTextureSize: 4096,
        animations: current.clips,
      })
      if (!(result instanceof ArrayBuffer)) throw new Error('导出结果不是 GLB 二进制')
      const name = exportName.value
      if (isInShell()) {
        const path = await saveDialog({
          title: '导出GLB',
          defaultPath: name,
          filters: [
            { name: 'GLB', extensions: ['glb'] },
            { name: 'All Files', extensions: ['*'] },
          ],
        })
        if (!path) {
          status.value = previousStatus
          return
        }
        await writeFile(path, new Uint8Array(result))
      } else {
        const url = URL.createObjectURL(new Blob([result], { type: 'model/gltf-binary' }))
        const a = document.createElement('a')
        a.href = url
        a.download = name
        a.click()
        setTimeout(() => URL.revokeObjectURL(url), 1000)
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
    setVisible,
    setTransform,
    undo,
    redo,
    selectSameMaterial,
    togglePlay,
    seek,
    startScrub,
    endScrub,
    exportGlb,
    unmount,
    afterEdit,
    rebuildInfo,
    onDispose: (hook: () => void) => disposeHooks.push(hook),
  }
}

export type ModelEditor = ReturnType<typeof useModelEditor>
