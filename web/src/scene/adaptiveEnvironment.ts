// The environment the page has asked the adaptive scene for, remembered across scene swaps and
// passed on to the scene shown, with the diagnostics that compare both.
import type { DisplayScene } from './displayScene'
import { DEFAULT_ENVIRONMENT_PATH, clampEnvironmentRotation } from './environmentPaths'
import type { EnvironmentSources } from './environmentResolver'
import type { ActiveRenderMode } from './renderMode'

export function createAdaptiveEnvironment(active: () => DisplayScene | null, activeMode: () => ActiveRenderMode | null, showAtStart: boolean) {
  let exhibitPath = DEFAULT_ENVIRONMENT_PATH
  let rotation = 0
  let backgroundPath = ''
  let showBackground = showAtStart
  const remembered = (): EnvironmentSources => ({ exhibitHdrPath: exhibitPath, exhibitHdrRotation: rotation, backgroundHdrPath: backgroundPath })

  async function loadEnvironmentMap(path: string = DEFAULT_ENVIRONMENT_PATH) {
    exhibitPath = path || DEFAULT_ENVIRONMENT_PATH
    const scene = active()
    if (!scene) return exhibitPath
    return scene.setEnvironmentSources(remembered())
  }

  async function setEnvironmentSources(sources: EnvironmentSources = {}) {
    exhibitPath = (typeof sources.exhibitHdrPath === 'string' && sources.exhibitHdrPath) || exhibitPath || DEFAULT_ENVIRONMENT_PATH
    rotation = clampEnvironmentRotation(sources.exhibitHdrRotation, rotation)
    if ('backgroundHdrPath' in sources) backgroundPath = typeof sources.backgroundHdrPath === 'string' ? sources.backgroundHdrPath.trim() : ''
    const scene = active()
    if (!scene) return exhibitPath
    return scene.setEnvironmentSources(remembered())
  }

  function setEnvironmentRotation(degrees: unknown = 0): number {
    rotation = clampEnvironmentRotation(degrees, rotation)
    const scene = active()
    if (backgroundPath && scene) {
      scene.setEnvironmentSources(remembered()).catch((error: unknown) => console.warn('[useAdaptiveThreeScene] 更新环境旋转失败:', error))
      return rotation
    }
    return scene ? scene.setEnvironmentRotation(rotation) : rotation
  }

  function setEnvironmentBackgroundVisible(flag: unknown): boolean {
    showBackground = flag === true
    active()?.setEnvironmentBackgroundVisible(showBackground)
    return showBackground
  }

  // A scene just made is given everything remembered. An unreachable map leaves it lit by its
  // fallback, as at the scene's own init, instead of failing the whole scene.
  async function replayOnto(scene: DisplayScene): Promise<void> {
    try {
      await scene.setEnvironmentSources(remembered())
    } catch (error) {
      console.warn('[useAdaptiveThreeScene] 环境贴图加载失败，使用默认灯光:', error)
    }
    scene.setEnvironmentBackgroundVisible(showBackground)
  }

  const asked = () => ({
    activeMode: activeMode(),
    currentEnvMapPath: exhibitPath,
    currentEnvironmentRotation: rotation,
    currentBackgroundHdrPath: backgroundPath,
    showEnvironmentBackground: showBackground,
  })

  function getEnvironmentDebugState() {
    return { ...asked(), activeSceneState: active()?.getEnvironmentDebugState() ?? null }
  }

  function getEnvironmentDebugSnapshot() {
    const s = active()?.getEnvironmentDebugState() ?? {}
    const v = (key: string) => (s[key] === undefined ? null : s[key])
    return {
      ...asked(),
      renderer: v('renderer'),
      resolvedExhibitHdrPath: v('resolvedExhibitHdrPath'),
      resolvedBackgroundHdrPath: v('resolvedBackgroundHdrPath'),
      blendActive: s.blendActive === true,
      blendMode: v('blendMode'),
      blendWeights: v('blendWeights'),
      sourceTextureKind: v('sourceTextureKind'),
      sourceTextureSize: v('sourceTextureSize'),
      hasSceneEnvironment: s.hasSceneEnvironment === true,
      sceneEnvironmentIsCanvasTexture: s.sceneEnvironmentIsCanvasTexture === true,
      sceneEnvironmentSize: v('sceneEnvironmentSize'),
    }
  }

  return {
    loadEnvironmentMap,
    setEnvironmentSources,
    setEnvironmentRotation,
    setEnvironmentBackgroundVisible,
    replayOnto,
    getEnvironmentDebugState,
    getEnvironmentDebugSnapshot,
    // The exhibit's map, where a newly made scene starts.
    setExhibitPath: (path: string) => void (exhibitPath = path || DEFAULT_ENVIRONMENT_PATH),
    get exhibitPath() {
      return exhibitPath
    },
    get rotation() {
      return rotation
    },
    get backgroundPath() {
      return backgroundPath
    },
    get showBackground() {
      return showBackground
    },
  }
}
