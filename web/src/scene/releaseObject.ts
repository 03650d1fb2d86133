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

const isDrawable = (node: Object3D) =>
  (node as Mesh).isMesh === true || (node as { isPoints?: boolean }).isPoints === true || (node as { isLine?: boolean }).isLine === true

// Disposing a texture frees only its GPU copy; the decoded picture of an image bitmap stays until
// the page's garbage collector runs, which under WebKit may be thousands of switches later. The
// picture is closed at once unless a texture that stays (a clone shares its source) still needs it.
export function releaseTextures(textures: Iterable<Texture>, staying: Iterable<Texture> = []): void {
  const kept = new Set<unknown>()
  for (const t of staying) kept.add(t.source)
  for (const t of textures) {
    t.dispose()
    const picture = t.source?.data as { close?: () => void } | null | undefined
    if (!kept.has(t.source) && typeof ImageBitmap !== 'undefined' && picture instanceof ImageBitmap) picture.close()
  }
}

export function releaseObject(root: Object3D): void {
  root.removeFromParent()
  root.traverse((node) => {
    if (isDrawable(node)) (node as Mesh).geometry?.dispose()
  })
  const { materials, textures } = resourcesOf(root)
  releaseTextures(textures)
  for (const m of materials) m.dispose()
}

// Estimated bytes the page's process holds for a loaded object tree: each geometry buffer twice
// (the script's copy and the GL copy), each texture's pixels once decoded and once on the GPU
// with its mip chain (4/3). Software GL keeps the GPU copies in the same process.
export function residentBytes(root: Object3D): number {
  let bytes = 0
  const geometries = new Set<unknown>()
  root.traverse((node) => {
    const geometry = isDrawable(node) ? (node as Mesh).geometry : null
    if (!geometry || geometries.has(geometry)) return
    geometries.add(geometry)
    const arrays = [...Object.values(geometry.attributes), geometry.index].map((a) => (a as { array?: ArrayLike<number> & { byteLength?: number } } | null)?.array)
    for (const array of new Set(arrays)) bytes += 2 * (array?.byteLength ?? 0)
  })
  const sources = new Set<unknown>()
  for (const t of resourcesOf(root).textures) {
    if (sources.has(t.source)) continue
    sources.add(t.source)
    const image = t.source?.data as { width?: number; height?: number; depth?: number } | null | undefined
    const pixels = (image?.width ?? 0) * (image?.height ?? 0) * (image?.depth ?? 1)
    bytes += pixels * 4 * (1 + 4 / 3)
  }
  return Math.round(bytes)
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
