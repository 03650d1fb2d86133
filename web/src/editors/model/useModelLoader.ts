// Loading one GLB into the editor and letting go of it: wrap, scale to 3.2 units standing on the
// grid, index the nodes, start the first clip, count the statistics.
import * as THREE from 'three'
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js'
import { releaseObject } from '../../scene/releaseObject'

export const PREVIEW_ROOT_NAME = '__preview_root__'
export const SHOWN_SIZE = 3.2

export interface LoadedModel {
  scene: THREE.Object3D
  clips: THREE.AnimationClip[]
  root: THREE.Group
}

export interface TreeNode {
  id: string
  label: string
  type: string
  visible: boolean
  depth: number
  children: TreeNode[]
}

/** The model in its preview root, scaled to 3.2 units on its largest side and standing on y = 0. */
export function wrapForPreview(scene: THREE.Object3D): THREE.Group {
  const root = new THREE.Group()
  root.name = PREVIEW_ROOT_NAME
  root.add(scene)
  const box = new THREE.Box3().setFromObject(scene)
  const size = box.isEmpty() ? new THREE.Vector3() : box.getSize(new THREE.Vector3())
  const largest = Math.max(size.x, size.y, size.z)
  const scale = SHOWN_SIZE / (largest || 1)
  root.scale.setScalar(scale)
  if (!box.isEmpty()) {
    const centre = box.getCenter(new THREE.Vector3())
    root.position.set(-centre.x * scale, -centre.y * scale + (size.y * scale) / 2, -centre.z * scale)
  }
  root.updateMatrixWorld(true)
  return root
}

export function buildTree(object: THREE.Object3D, index: Map<string, THREE.Object3D>, depth = 0): TreeNode {
  index.set(object.uuid, object)
  return {
    id: object.uuid,
    label: object.name.trim() || object.type,
    type: object.type,
    visible: object.visible,
    depth,
    children: object.children.map((child) => buildTree(child, index, depth + 1)),
  }
}

export function expandedKeysOf(tree: TreeNode | null): string[] {
  if (!tree) return []
  return [tree.id, ...tree.children.map((c) => c.id)]
}

/** Loads a GLB; resolves to its scene and clips, or rejects with the loader's or our text. */
export async function loadGlb(url: string, onProgress: (percent: number | null) => void): Promise<LoadedModel> {
  const gltf = await new GLTFLoader().loadAsync(url, (event) => {
    onProgress(event.lengthComputable && event.total > 0 ? Math.round((event.loaded / event.total) * 100) : null)
  })
  try {
    const scene = gltf.scene ?? gltf.scenes?.[0]
    if (!scene) throw new Error('模型中没有可用场景')
    return { scene, clips: gltf.animations ?? [], root: wrapForPreview(scene) }
  } catch (error) {
    for (const s of gltf.scenes ?? []) releaseObject(s)
    throw error
  }
}

export function releaseModel(model: LoadedModel): void {
  model.root.removeFromParent()
  releaseObject(model.scene)
}
