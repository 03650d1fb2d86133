// Model thumbnails: a short-lived offscreen renderer frames the model from a three-quarter view
// and answers a JPEG data URL. At most two renderings run at once, each context released after.
import {
  AmbientLight,
  Box3,
  DirectionalLight,
  Group,
  Mesh,
  MeshStandardMaterial,
  PerspectiveCamera,
  SRGBColorSpace,
  Scene,
  Sphere,
  Vector3,
  WebGLRenderer,
  type Object3D,
} from 'three'
import { FBXLoader } from 'three/examples/jsm/loaders/FBXLoader.js'
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js'
import { OBJLoader } from 'three/examples/jsm/loaders/OBJLoader.js'
import { toAssetUrl } from '../api/paths'
import { releaseObject } from './releaseObject'
import { THUMBNAIL_JPEG_QUALITY, canRenderModelThumbnail, modelExtensionOf, thumbnailEdge, thumbnailKey } from './thumbnailRules'
import { concurrencyLimit } from '../shared/base'

export { canRenderModelThumbnail }

const cache = new Map<string, Promise<string>>()
const slot = concurrencyLimit(2)

async function loadModel(url: string, ext: string): Promise<Object3D> {
  if (ext === 'glb' || ext === 'gltf') {
    const gltf = await new GLTFLoader().loadAsync(url)
    const scene = gltf.scene ?? gltf.scenes?.[0]
    if (!scene) throw new Error('模型中没有可用场景')
    return scene
  }
  if (ext === 'fbx') return new FBXLoader().loadAsync(url)
  if (ext === 'obj') return new OBJLoader().loadAsync(url)
  throw new Error('暂不支持的模型格式: ' + ext)
}

// The URL maker is a parameter so pages outside the shell (and tests) can hand in their own.
export async function renderThumbnailFromUrl(url: string, ext: string, edge: number): Promise<string> {
  const canvas = document.createElement('canvas')
  const renderer = new WebGLRenderer({ canvas, antialias: true, alpha: false, preserveDrawingBuffer: true })
  const group = new Group()
  group.name = '__model_thumbnail_root__'
  try {
    renderer.setPixelRatio(1)
    renderer.setSize(edge, edge, false)
    renderer.outputColorSpace = SRGBColorSpace
    renderer.setClearColor(0xf3f6fb, 1)
    const scene = new Scene()
    scene.add(new AmbientLight(0xffffff, 1.7))
    const key = new DirectionalLight(0xffffff, 2.4)
    key.position.set(5, 8, 6)
    const fill = new DirectionalLight(0xdbe7ff, 0.9)
    fill.position.set(-4, 2, 5)
    scene.add(key, fill)
    const camera = new PerspectiveCamera(40, 1, 0.01, 2000)
    const model = await loadModel(url, ext)
    group.add(model)
    scene.add(group)
    model.traverse((node) => {
      const mesh = node as Mesh
      if (!mesh.isMesh) return
      if (mesh.geometry && !mesh.geometry.getAttribute('normal')) mesh.geometry.computeVertexNormals()
      const grey = () => new MeshStandardMaterial({ color: 0xc7d2df, metalness: 0.08, roughness: 0.72 })
      if (Array.isArray(mesh.material)) mesh.material = mesh.material.map((m) => m ?? grey())
      else if (!mesh.material) mesh.material = grey()
    })
    group.updateMatrixWorld(true)
    const box = new Box3().setFromObject(group)
    if (box.isEmpty()) throw new Error('模型没有可渲染的几何体')
    model.position.sub(box.getCenter(new Vector3()))
    group.updateMatrixWorld(true)
    const sphere = new Box3().setFromObject(group).getBoundingSphere(new Sphere())
    const r = Math.max(sphere.radius, 0.5)
    const direction = new Vector3(1, 0.5, 1).normalize()
    camera.near = Math.max(r / 100, 0.01)
    camera.far = Math.max(30 * r, 100)
    camera.position.copy(sphere.center).addScaledVector(direction, 2.8 * r)
    camera.lookAt(sphere.center)
    camera.updateProjectionMatrix()
    renderer.render(scene, camera)
    renderer.render(scene, camera)
    return canvas.toDataURL('image/jpeg', THUMBNAIL_JPEG_QUALITY)
  } finally {
    releaseObject(group)
    renderer.dispose()
    renderer.forceContextLoss()
  }
}

export function renderModelThumbnail(
  path: string,
  { size }: { size?: number } = {},
  urlOf: (path: string) => Promise<string> = toAssetUrl,
): Promise<string> {
  const p = String(path ?? '').trim()
  if (!p || !canRenderModelThumbnail(p)) return Promise.resolve('')
  const edge = thumbnailEdge(size)
  const key = thumbnailKey(edge, p)
  const hit = cache.get(key)
  if (hit) return hit
  const work = slot(async () => {
    const url = await urlOf(p)
    if (!url) return ''
    return renderThumbnailFromUrl(url, modelExtensionOf(p), edge)
  })
  cache.set(key, work)
  work.catch(() => cache.delete(key))
  return work
}

export function thumbnailsRunning(): number {
  return slot.running()
}
