// Releases the GPU resources of a loaded object tree.
import { Material, Mesh, Texture, type Object3D } from 'three'

export function releaseObject(root: Object3D): void {
  root.removeFromParent()
  const textures = new Set<Texture>()
  const materials = new Set<Material>()
  root.traverse((node) => {
    const mesh = node as Mesh
    if (!mesh.isMesh && !(node as { isPoints?: boolean }).isPoints && !(node as { isLine?: boolean }).isLine) return
    mesh.geometry?.dispose()
    const list = Array.isArray(mesh.material) ? mesh.material : [mesh.material]
    for (const m of list) if (m) materials.add(m)
  })
  for (const m of materials) {
    for (const value of Object.values(m)) if (value instanceof Texture) textures.add(value)
  }
  for (const t of textures) t.dispose()
  for (const m of materials) m.dispose()
}
