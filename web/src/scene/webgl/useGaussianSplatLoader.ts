// Gaussian-splat scenes (.ply, .splat, .ksplat, .spz) drawn by the splat renderer into the WebGL scene.
import * as GaussianSplats3D from '@mkkellogg/gaussian-splats-3d'
import { Vector3, type Camera, type Object3D, type WebGLRenderer } from 'three'
import type { SplatLoadOptions, SplatTransform } from '../displayScene'
import {
  isLocalFileUrl,
  isWindowsPath,
  parseSplatPosition,
  parseSplatRotation,
  parseSplatScale,
  shellReadPath,
  splatAlphaThreshold,
  splatFormatOf,
} from '../loaderPaths'

export type { SplatLoadOptions, SplatTransform }

interface SplatViewer {
  addSplatScene: (url: string, options: Record<string, unknown>) => Promise<unknown>
  getSplatScene: (index: number) => Object3D & { splatBuffer?: { sceneCenter?: Vector3 } }
  update: () => void
  render: () => void
  dispose: () => Promise<void>
}

export interface SplatEntry {
  viewer: SplatViewer
  sceneObject: Object3D
  path: string
}

const FORMATS: Record<string, number> = {
  ply: GaussianSplats3D.SceneFormat.Ply,
  splat: GaussianSplats3D.SceneFormat.Splat,
  ksplat: GaussianSplats3D.SceneFormat.KSplat,
  spz: GaussianSplats3D.SceneFormat.Spz,
}

export function applySplatTransform(object: Object3D, transform: SplatTransform = {}, center?: Vector3 | null): void {
  const [sx, sy, sz] = parseSplatScale(transform.scale)
  const [qx, qy, qz, qw] = parseSplatRotation(transform.rotation)
  const offset = new Vector3(...parseSplatPosition(transform.position))
  object.scale.set(sx, sy, sz)
  object.quaternion.set(qx, qy, qz, qw)
  object.userData.gaussianSceneCenter = center ? center.clone() : null
  object.userData.gaussianPositionOffset = offset
  recentre(object)
  object.userData.baseScale = { x: sx, y: sy, z: sz }
  object.userData.zoomBaseScale = { x: sx, y: sy, z: sz }
  object.userData.isGaussianScene = true
}

const moved = new Vector3()

// Keeps the splat data's centre at the offset, whatever scale the zoom has put on the object.
// Runs every frame, so it allocates nothing.
function recentre(object: Object3D): void {
  const center = object.userData.gaussianSceneCenter as Vector3 | null
  if (!center) return
  moved.copy(center).multiply(object.scale).applyQuaternion(object.quaternion)
  // applySplatTransform sets the offset whenever it sets a centre.
  object.position.copy(object.userData.gaussianPositionOffset as Vector3).sub(moved)
}

export function useGaussianSplatLoader({ renderer, camera, rootElement }: { renderer: WebGLRenderer; camera: Camera; rootElement: HTMLElement }) {
  const pendingLoads = new Map<string, Promise<SplatEntry | null>>()
  let currentEntry: SplatEntry | null = null
  let currentPath: string | null = null
  let disposed = false

  const centerOf = (entry: SplatEntry) => entry.viewer.getSplatScene(0)?.splatBuffer?.sceneCenter ?? null

  async function run(path: string, options: SplatLoadOptions): Promise<SplatEntry | null> {
    const viewer = new GaussianSplats3D.Viewer({
      selfDrivenMode: false,
      renderer,
      camera,
      rootElement,
      useBuiltInControls: false,
      ignoreDevicePixelRatio: false,
      gpuAcceleratedSort: false,
      sharedMemoryForWorkers: false,
      integerBasedSort: false,
      dynamicScene: true,
      renderMode: GaussianSplats3D.RenderMode.OnChange,
      sceneRevealMode: GaussianSplats3D.SceneRevealMode.Instant,
      logLevel: GaussianSplats3D.LogLevel.None,
      ...(options.viewerOptions ?? {}),
    }) as unknown as SplatViewer
    let blobUrl: string | null = null
    try {
      const filePath = options.originalPath || path
      let url = path
      if (options.isInShell && typeof options.readFile === 'function' && (isLocalFileUrl(path) || isWindowsPath(filePath))) {
        const bytes = await options.readFile(shellReadPath(isLocalFileUrl(path) ? path : filePath))
        blobUrl = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'application/octet-stream' }))
        url = blobUrl
      }
      const format = splatFormatOf(filePath)
      await viewer.addSplatScene(url, {
        showLoadingUI: false,
        ...(format ? { format: FORMATS[format] } : {}),
        splatAlphaRemovalThreshold: splatAlphaThreshold(options.splatAlphaRemovalThreshold),
      })
      const sceneObject = viewer.getSplatScene(0)
      sceneObject.visible = true
      const entry: SplatEntry = { viewer, sceneObject, path }
      applySplatTransform(sceneObject, options, centerOf(entry))
      if (disposed) {
        await viewer.dispose()
        return null
      }
      return entry
    } catch (error) {
      try {
        await viewer.dispose()
      } catch (releaseError) {
        console.warn('[useGaussianSplatLoader] 加载失败后的释放异常:', releaseError)
      }
      throw error
    } finally {
      if (blobUrl) URL.revokeObjectURL(blobUrl)
    }
  }

  function load(path: string, options: SplatLoadOptions = {}): Promise<SplatEntry | null> {
    if (!path) return Promise.resolve(null)
    if (currentEntry && currentPath === path) {
      applySplatTransform(currentEntry.sceneObject, options, centerOf(currentEntry))
      currentEntry.sceneObject.visible = true
      return Promise.resolve(currentEntry)
    }
    const pending = pendingLoads.get(path)
    if (pending) return pending
    const promise = run(path, options).finally(() => {
      if (pendingLoads.get(path) === promise) pendingLoads.delete(path)
    })
    pendingLoads.set(path, promise)
    return promise
  }

  function activate(entry: SplatEntry | null, path: string | null, transform: SplatTransform = {}): Object3D | null {
    if (!entry) return null
    applySplatTransform(entry.sceneObject, transform, centerOf(entry))
    entry.sceneObject.visible = true
    currentEntry = entry
    currentPath = path
    return entry.sceneObject
  }

  function hideActive(): void {
    if (currentEntry) currentEntry.sceneObject.visible = false
  }

  function render(): void {
    if (!currentEntry) return
    recentre(currentEntry.sceneObject)
    currentEntry.viewer.update()
    currentEntry.viewer.render()
  }

  function updateCurrentTransform(transform: SplatTransform): Object3D | null {
    if (!currentEntry) return null
    applySplatTransform(currentEntry.sceneObject, transform, centerOf(currentEntry))
    return currentEntry.sceneObject
  }

  async function disposeEntry(entry: SplatEntry | null): Promise<void> {
    if (!entry) return
    if (currentEntry === entry) {
      currentEntry = null
      currentPath = null
    }
    try {
      await entry.viewer.dispose()
    } catch (error) {
      console.warn('[useGaussianSplatLoader] 释放高斯模型失败:', error)
    }
  }

  function disposeActive(): Promise<void> {
    return disposeEntry(currentEntry)
  }

  function dispose(): void {
    disposed = true
    pendingLoads.clear()
    void disposeActive()
  }

  return {
    load,
    activate,
    hideActive,
    render,
    updateCurrentTransform,
    disposeActive,
    disposeEntry,
    dispose,
    get currentEntry() {
      return currentEntry
    },
    get currentSceneObject() {
      return currentEntry?.sceneObject ?? null
    },
    get currentPath() {
      return currentPath
    },
    get pendingLoads() {
      return pendingLoads
    },
  }
}

export type GaussianSplatLoader = ReturnType<typeof useGaussianSplatLoader>
