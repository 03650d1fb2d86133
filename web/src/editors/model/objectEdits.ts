// Edits of a node's visibility and transform, each recorded in the undo history as the node's
// state before and after.
import * as THREE from 'three'
import type { createHistory } from './history'
import type { TreeNode } from './useModelLoader'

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

export interface ObjectEditContext {
  history: ReturnType<typeof createHistory>
  nodeIndex: Map<string, THREE.Object3D>
  /** The reactive tree rows, so a visibility edit shows in the tree at once. */
  treeNodes: Map<string, TreeNode>
  selectedObject: () => THREE.Object3D | null
  afterEdit: () => void
}

export function objectEdits({ history, nodeIndex, treeNodes, selectedObject, afterEdit }: ObjectEditContext) {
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

  return { setVisible, setTransform }
}
