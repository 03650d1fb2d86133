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
    if (!kept.has(t.source)) closePicture(t)
  }
}

// Pixels of the pictures closed while their GPU copies stay, for the estimate below.
const closedPixels = new WeakMap<object, number>()

// Closes a texture's image bitmap, if that is its picture.
export function closePicture(texture: Texture): void {
  const picture = texture.source?.data as unknown
  if (typeof ImageBitmap === 'undefined' || !(picture instanceof ImageBitmap)) return
  if (picture.width) closedPixels.set(texture.source, picture.width * picture.height)
  picture.close()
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

// Copies the web process keeps of each uploaded buffer and texture level under software GL (the
// driver's storage, WebKit's GL layer's shadow and its upload staging): soaks of the auto loop saw
// the web process hold about three times the pixel bytes of each uploaded mip chain.
export const GL_COPIES = 3

// Estimated bytes of real memory the page's process holds for a loaded object tree: each geometry
// buffer once in the script and GL_COPIES times on the GL side; each texture's mip chain (4/3 of
// its pixels) GL_COPIES times and, until the picture is closed, its decoded picture once more.
export function residentBytes(root: Object3D): number {
  let bytes = 0
  const geometries = new Set<unknown>()
  root.traverse((node) => {
    const geometry = isDrawable(node) ? (node as Mesh).geometry : null
    if (!geometry || geometries.has(geometry)) return
    geometries.add(geometry)
    const arrays = [...Object.values(geometry.attributes), geometry.index].map(
      (a) => (a as { array?: ArrayLike<number> & { byteLength?: number } } | null)?.array,
    )
    for (const array of new Set(arrays)) bytes += (1 + GL_COPIES) * (array?.byteLength ?? 0)
  })
  const sources = new Set<unknown>()
  for (const t of resourcesOf(root).textures) {
    if (sources.has(t.source)) continue
    sources.add(t.source)
    const image = t.source?.data as { width?: number; height?: number; depth?: number } | null | undefined
    const pixels = (image?.width ?? 0) * (image?.height ?? 0) * (image?.depth ?? 1)
    const onGpu = (pixels || (closedPixels.get(t.source) ?? 0)) * 4 * (4 / 3) * GL_COPIES
    bytes += onGpu + pixels * 4
  }
  return Math.round(bytes)
}

function onTarget(renderer: WebGLRenderer, target: WebGLRenderTarget | null, work: () => void): void {
  const previous = renderer.getRenderTarget()
  renderer.setRenderTarget(target)
  try {
    work()
  } finally {
    renderer.setRenderTarget(previous)
  }
}

// Builds (or takes from the renderer's program cache) the shader programs of an object tree, for
// the render target the scene draws into. A model that takes the programs of the models it
// replaces before they are released keeps them: three.js deletes a program once no material uses
// it, and building it again costs the next first frame its compile and link.
export function compileObject(renderer: WebGLRenderer, root: Object3D, camera: Camera, scene: Scene, target: WebGLRenderTarget | null): void {
  onTarget(renderer, target, () => renderer.compile(root, camera, scene))
}

// A preloaded model waits hidden: its textures are uploaded and its shader programs built now (for
// the render target the scene draws into), so that a switch to it draws at once instead of paying
// for both in its first frame.
export function warmObject(renderer: WebGLRenderer, root: Object3D, camera: Camera, scene: Scene, target: WebGLRenderTarget | null): void {
  for (const t of resourcesOf(root).textures) renderer.initTexture(t)
  onTarget(renderer, target, () => void renderer.compileAsync(root, camera, scene))
}
