// A display scene's environment: the remembered sources, the latest resolved result and its
// rotation. Resolving, the fall back to the exhibit map alone, and letting only the newest call
// take effect are the same on the WebGL and the WebGPU path; each path applies a result its own way.
import { Euler, MathUtils, type Texture } from 'three'
import { createEnvironmentResolver, type EnvironmentResolver, type EnvironmentSources, type ResolvedEnvironment } from './environmentResolver'
import { DEFAULT_ENVIRONMENT_PATH, clampEnvironmentRotation, environmentBlendWeights, normalizeEnvironmentPath } from './environmentPaths'

export interface RememberedSources {
  exhibitHdrPath: string
  exhibitHdrRotation: number
  backgroundHdrPath: string
}

interface RotatableScene {
  environmentRotation: Euler
  backgroundRotation: Euler
}

export interface EnvironmentStateHooks {
  // Log tag of the owning scene.
  tag: string
  scene: () => RotatableScene | null
  // Puts a newly resolved environment on the scene; the previous one is released afterwards.
  apply: (result: ResolvedEnvironment) => void
  // Where the maps are loaded from (the page's loaders unless given).
  createResolver?: () => EnvironmentResolver
}

export function createEnvironmentState(hooks: EnvironmentStateHooks) {
  const sources: RememberedSources = { exhibitHdrPath: DEFAULT_ENVIRONMENT_PATH, exhibitHdrRotation: 0, backgroundHdrPath: '' }
  let currentPath = DEFAULT_ENVIRONMENT_PATH
  let appliedRotation = 0
  let resolver: EnvironmentResolver | null = null
  let resolved: ResolvedEnvironment | null = null
  // The exhibit rotation a blended result has drawn into its picture.
  let resolvedRotation = 0
  let token = 0
  let disposed = false

  function applyRotation(degrees: number): void {
    appliedRotation = degrees
    const scene = hooks.scene()
    if (!scene) return
    const r = new Euler(0, MathUtils.degToRad(degrees), 0)
    scene.environmentRotation.copy(r)
    scene.backgroundRotation.copy(r)
  }

  // The applied result already shows these sources: an exhibit switch that keeps the maps loads
  // and prefilters nothing again.
  function showsSources(result: ResolvedEnvironment): boolean {
    if (result.exhibitHdrPath !== sources.exhibitHdrPath || result.backgroundHdrPath !== sources.backgroundHdrPath) return false
    return !result.blendActive || resolvedRotation === sources.exhibitHdrRotation
  }

  // Sources are remembered even before the resolver exists; nothing is loaded until then. `reload`
  // resolves and applies again even the same sources (after the GPU lost what was applied).
  async function setEnvironmentSources(given: EnvironmentSources = {}, { reload = false } = {}): Promise<Texture | null> {
    sources.exhibitHdrPath = normalizeEnvironmentPath(given.exhibitHdrPath, sources.exhibitHdrPath || DEFAULT_ENVIRONMENT_PATH)
    sources.exhibitHdrRotation = clampEnvironmentRotation(given.exhibitHdrRotation, sources.exhibitHdrRotation)
    if (given.backgroundHdrPath !== undefined) sources.backgroundHdrPath = normalizeEnvironmentPath(given.backgroundHdrPath, '')
    if (!resolver) return null
    const mine = ++token
    if (!reload && resolved && showsSources(resolved)) {
      // A call still loading other maps is overtaken by this one all the same.
      currentPath = sources.exhibitHdrPath
      applyRotation(resolved.blendActive ? 0 : sources.exhibitHdrRotation)
      return resolved.sourceTexture
    }
    const active = resolver
    let result: ResolvedEnvironment
    try {
      result = await active.resolveEnvironmentSources({ ...sources })
    } catch (error) {
      if (!sources.backgroundHdrPath) throw error
      console.warn(`${hooks.tag} 背景 HDR 加载失败，已回退为仅使用展品 HDR:`, sources.backgroundHdrPath, error)
      sources.backgroundHdrPath = ''
      result = await active.resolveEnvironmentSources({ ...sources })
    }
    if (mine !== token || disposed) {
      result.dispose()
      return result.sourceTexture
    }
    const previous = resolved
    resolved = result
    resolvedRotation = sources.exhibitHdrRotation
    currentPath = sources.exhibitHdrPath
    applyRotation(result.appliedRotation)
    hooks.apply(result)
    previous?.dispose()
    return result.sourceTexture
  }

  function loadEnvironmentMap(path: string = DEFAULT_ENVIRONMENT_PATH): Promise<Texture | null> {
    currentPath = normalizeEnvironmentPath(path, DEFAULT_ENVIRONMENT_PATH)
    return setEnvironmentSources({ exhibitHdrPath: currentPath })
  }

  // With a background map the rotation is part of the blended picture, which is resolved again.
  function setEnvironmentRotation(degrees: unknown = 0): number {
    const t = clampEnvironmentRotation(degrees, appliedRotation)
    sources.exhibitHdrRotation = t
    if (sources.backgroundHdrPath) {
      appliedRotation = t
      setEnvironmentSources({ exhibitHdrRotation: t }).catch((error) => console.warn(`${hooks.tag} 更新环境旋转失败:`, error))
      return t
    }
    applyRotation(t)
    return t
  }

  // The debug fields both paths report; `environment` is what the scene lights with.
  function debugState(environment: Texture | null) {
    const texture = resolved?.sourceTexture ?? null
    return {
      currentEnvironmentRotation: appliedRotation,
      currentEnvironmentSources: { ...sources },
      resolvedExhibitHdrPath: resolved?.exhibitHdrPath ?? sources.exhibitHdrPath,
      resolvedBackgroundHdrPath: resolved?.backgroundHdrPath ?? sources.backgroundHdrPath,
      blendActive: resolved?.blendActive ?? false,
      blendMode: resolved?.blendMode ?? 'exhibit-only',
      blendWeights: resolved?.blendWeights ?? environmentBlendWeights,
      sourceTextureKind: !texture ? 'none' : (texture as { isCanvasTexture?: boolean }).isCanvasTexture ? 'canvas' : 'texture',
      sourceTextureSize: textureSize(texture),
      hasSceneEnvironment: !!environment,
      sceneEnvironmentUuid: environment?.uuid ?? null,
    }
  }

  return {
    start(): void {
      resolver ??= hooks.createResolver?.() ?? createEnvironmentResolver({ defaultEnvironmentPath: DEFAULT_ENVIRONMENT_PATH })
    },
    applyRotation,
    setEnvironmentSources,
    loadEnvironmentMap,
    setEnvironmentRotation,
    debugState,
    dispose(): void {
      disposed = true
      token++
      resolved?.dispose()
      resolved = null
      resolver?.dispose()
      resolver = null
    },
    get resolved() {
      return resolved
    },
    get currentPath() {
      return currentPath
    },
    get appliedRotation() {
      return appliedRotation
    },
    get sources() {
      return sources
    },
  }
}

export function textureSize(t: Texture | null | undefined): { width: number; height: number } | null {
  const image = t?.image as { width?: number; height?: number } | undefined
  return image && image.width && image.height ? { width: image.width, height: image.height } : null
}

export type EnvironmentState = ReturnType<typeof createEnvironmentState>
