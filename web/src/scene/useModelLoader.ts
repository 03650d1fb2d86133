// glTF/GLB models: placement on the stand, the model cache and the shared pending loads.
import { Color, Material, Mesh, MeshPhysicalMaterial, MeshStandardMaterial, type Object3D, type Scene } from 'three'
import type { GLTF } from 'three/examples/jsm/loaders/GLTFLoader.js'
import { ModelFileError, gltfFiles, settleUploads, type ModelLoadOptions, type TextureUpload } from './gltfFiles'
import { modelLoadKey } from './loaderPaths'
import { ModelCache } from './modelCache'
import { releaseObject, residentBytes } from './releaseObject'

export { ModelFileError, isModelFileError, type ModelLoadOptions } from './gltfFiles'

function isStandardMaterial(m: Material): boolean {
  return (m as MeshStandardMaterial).isMeshStandardMaterial === true || (m as MeshPhysicalMaterial).isMeshPhysicalMaterial === true
}

export function prepareModel(gltf: GLTF, preserveMaterials = false): Object3D {
  const root = gltf.scene
  if (!root) throw new ModelFileError(new Error('glTF file has no scene'))
  root.position.set(0, 0.5, 0)
  root.scale.setScalar(0.9)
  root.userData.basePosition = { x: root.position.x, y: root.position.y, z: root.position.z }
  root.userData.baseRotation = { x: root.rotation.x, y: root.rotation.y, z: root.rotation.z, order: root.rotation.order }
  root.userData.baseScale = { x: root.scale.x, y: root.scale.y, z: root.scale.z }
  root.userData.zoomBaseScale = { ...root.userData.baseScale }
  root.traverse((node) => {
    const mesh = node as Mesh
    if (!mesh.isMesh) return
    const replace = (m: Material): Material => {
      m.depthWrite = true
      if (preserveMaterials || isStandardMaterial(m)) return m
      const color = (m as { color?: Color }).color
      const standard = new MeshStandardMaterial({ color: color instanceof Color ? color.clone() : new Color(0xcccccc) })
      m.dispose()
      return standard
    }
    mesh.material = Array.isArray(mesh.material) ? mesh.material.map(replace) : replace(mesh.material)
  })
  root.userData.clips = gltf.animations ?? []
  root.visible = false
  return root
}

// Puts a prepared model back to the pose it was loaded with, also as the zoom's base scale.
export function restoreBasePose(model: Object3D): void {
  const ud = model.userData
  model.scale.set(ud.baseScale.x, ud.baseScale.y, ud.baseScale.z)
  ud.zoomBaseScale = { ...ud.baseScale }
  model.position.set(ud.basePosition.x, ud.basePosition.y, ud.basePosition.z)
  model.rotation.set(ud.baseRotation.x, ud.baseRotation.y, ud.baseRotation.z, ud.baseRotation.order)
}

export interface ModelLoaderHooks {
  // Called for each of a loading model's textures as soon as it is complete.
  uploadTexture?: TextureUpload
  // Called for a loaded model before the cache releases any model for it: the renderer takes the
  // GPU programs the model shares with those released, so that they are kept, not built anew.
  adopt?: (model: Object3D) => void
}

export function useModelLoader(scene: Scene, hooks: ModelLoaderHooks = {}) {
  const files = gltfFiles(hooks.uploadTexture)
  const cache = new ModelCache<Object3D>(undefined, undefined, residentBytes)
  const pendingLoads = new Map<string, Promise<Object3D | null>>()
  let activePath: string | null = null
  let disposed = false

  function trimCache({ protectedModels = [] as (Object3D | null | undefined)[] } = {}): void {
    for (const model of cache.trim(protectedModels, activePath)) releaseObject(model)
  }

  async function run(path: string, options: ModelLoadOptions, preloading: boolean): Promise<Object3D | null> {
    const previous = options.forceReload ? cache.peek(path) : undefined
    const { gltf, uploaded } = await files.load(path, options)
    let model: Object3D | null = null
    try {
      model = prepareModel(gltf, !!options.preserveMaterials)
    } finally {
      settleUploads(uploaded, model)
    }
    if (disposed) {
      // The scene went away while the file loaded: nothing may keep this model.
      releaseObject(model)
      return null
    }
    if (options.forceReload) cache.delete(path)
    model.userData.cachePath = path
    if (model.parent !== scene) scene.add(model)
    model.visible = false
    hooks.adopt?.(model)
    cache.set(path, model)
    if (previous && previous !== model) releaseObject(previous)
    // A shown model stays whatever the budget; a preloaded one never pushes out the models it
    // was told to keep (the shown one and those preloaded before it), so one that does not fit
    // beside them is given up.
    const keep = options.protectedModels ?? []
    trimCache({ protectedModels: preloading ? keep : [...keep, model] })
    if (cache.peek(path) !== model) return null
    options.onLoad?.(model)
    return model
  }

  function load(path: string, options: ModelLoadOptions = {}, preloading = false): Promise<Object3D | null> {
    if (!path) return Promise.resolve(null)
    if (!options.forceReload) {
      const hit = cache.touch(path)
      if (hit) {
        if (hit.parent !== scene) scene.add(hit)
        return Promise.resolve(hit)
      }
      const pending = pendingLoads.get(path)
      // A preload given up for the budget leaves a show waiting on it to load the model itself.
      if (pending) return preloading ? pending : pending.then((model) => model ?? (disposed ? null : load(path, options)))
      if (preloading && !cache.roomFor(path, options.protectedModels ?? [], activePath)) return Promise.resolve(null)
    }
    // What the budget cannot hold beside this model goes before its file loads, not after. A show
    // replaces the shown model, which goes as well (least recently used first) unless the caller
    // keeps it; a preload keeps the shown model.
    const keepShown = preloading ? activePath : null
    for (const model of cache.makeRoom(path, options.protectedModels ?? [], keepShown)) releaseObject(model)
    const key = modelLoadKey(path, !!options.forceReload)
    const promise = run(path, options, preloading).finally(() => {
      if (pendingLoads.get(key) === promise) pendingLoads.delete(key)
    })
    pendingLoads.set(key, promise)
    return promise
  }

  function setActivePath(path: string | null): void {
    activePath = path || null
    if (activePath) cache.touch(activePath)
  }

  // Every cached model goes, the shown one too (after a lost GL context: their pictures were
  // closed once on the GPU, so they cannot go up again).
  function releaseCached(): void {
    for (const model of cache.clear()) releaseObject(model)
    activePath = null
  }

  function dispose(): void {
    disposed = true
    pendingLoads.clear()
    releaseCached()
  }

  return {
    load: (path: string, options: ModelLoadOptions = {}) => load(path, options),
    preload: (path: string, options: ModelLoadOptions = {}) => load(path, options, true),
    trimCache,
    setActivePath,
    releaseCached,
    dispose,
    get cache() {
      return cache
    },
    get pendingLoads() {
      return pendingLoads
    },
    get activePath() {
      return activePath
    },
  }
}

export type ModelLoader = ReturnType<typeof useModelLoader>
