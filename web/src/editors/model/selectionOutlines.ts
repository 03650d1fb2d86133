// One outline per same-material mesh other than the selection, fitted every frame.
import * as THREE from 'three'

export function selectionOutlines() {
  const outlines = new Map<string, THREE.Box3Helper>()
  /** Drops the outlines no longer wanted; without a scene only that. */
  return function refresh(ids: Set<string>, selectedId: string, nodeIndex: Map<string, THREE.Object3D>, scene: THREE.Object3D | null) {
    for (const [id, helper] of outlines) {
      if (ids.has(id) && id !== selectedId) continue
      helper.removeFromParent()
      helper.dispose()
      outlines.delete(id)
    }
    if (!scene) return
    for (const id of ids) {
      if (id === selectedId) continue
      const object = nodeIndex.get(id)
      if (!object) continue
      let helper = outlines.get(id)
      if (!helper) {
        helper = new THREE.Box3Helper(new THREE.Box3(), 0x4da3ff)
        outlines.set(id, helper)
        scene.add(helper)
      }
      helper.visible = object.visible
      if (object.visible) helper.box.setFromObject(object)
    }
  }
}
