// The GPU resources of a loaded object tree: releasing them, and uploading them ahead of its first
// frame.
import { Material, Mesh, Texture, type Camera, type Object3D, type Scene, type WebGLRenderer, type WebGLRenderTarget } from 'three'

function resourcesOf(root: Object3D): { materials: Set<Material>; textures: Set<Texture> } {
  const textures = new Set<Texture>()
  const materials = new Set<Material>()
  root.traverse((node) => {
    const mesh = node as Mesh
    if (!mesh.isMesh && !(node as { isPoints?: boolean }).isPoints && !(node as { isLine?: boolean }).isLine) return
    const list = Array.isArray(mesh.material) ? mesh.material : [mesh.material]
    for (const m of list) if (m) materials.add(m)
  })
  for (const m of materials) {
    for (const value of Object.values(m)) if (value instanceof Texture) textures.add(value)
  }
  return { materials, textures }
}

export function texturesOf(root: Object3D): Set<Texture> {
  return resourcesOf(root).textures
}

export function releaseObject(root: Object3D): void {
  root.removeFromParent()
  root.traverse((node) => {
    const mesh = node as Mesh
    if (mesh.isMesh || (node as { isPoints?: boolean }).isPoints || (node as { isLine?: boolean }).isLine) mesh.geometry?.dispose()
  })
  const { materials, textures } = resourcesOf(root)
  for (const t of textures) t.dispose()
  for (const m of materials) m.dispose()
}

// A preloaded model waits hidden: its textures are uploaded and its shader programs built now (for
// the render target the scene draws into), so that a switch to it draws at once instead of paying
// for both in its first frame.
export function warmObject(renderer: WebGLRenderer, root: Object3D, camera: Camera, scene: Scene, target: WebGLRenderTarget | null): void {
  for (const t of resourcesOf(root).textures) renderer.initTexture(t)
  const previous = renderer.getRenderTarget()
  renderer.setRenderTarget(target)
  try {
    void renderer.compileAsync(root, camera, scene)
  } finally {
    renderer.setRenderTarget(previous)
  }
}
