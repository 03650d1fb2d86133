// The WebGL scene's environment as the display sets it: the maps, their turn and whether the map
// shows as background. A frame is asked for only when what is drawn changes.
import type { Texture } from 'three'
import { DEFAULT_ENVIRONMENT_PATH, clampEnvironmentRotation } from '../environmentPaths'
import type { EnvironmentSources } from '../environmentResolver'
import type { RenderGate } from '../renderGate'
import type { ThreeCore } from './useThreeCore'

export function createWebGlEnvironment(core: () => ThreeCore | null, gate: RenderGate, showAtStart: boolean) {
  let rotation = 0
  let showBackground = showAtStart
  // The environment map the last environment call left shown.
  let shownEnvironment: Texture | null | undefined

  async function loadEnvironmentMap(path: string = DEFAULT_ENVIRONMENT_PATH): Promise<Texture | null> {
    const c = core()
    if (!c) return null
    const texture = await c.loadEnvironmentMap(path)
    rotation = c.setEnvironmentRotation(rotation)
    gate.request()
    return texture
  }

  async function setEnvironmentSources(sources: EnvironmentSources = {}): Promise<Texture | null> {
    const shownRotation = rotation
    if (sources.exhibitHdrRotation !== undefined && sources.exhibitHdrRotation !== null)
      rotation = clampEnvironmentRotation(sources.exhibitHdrRotation, rotation)
    const c = core()
    if (!c) return null
    const texture = await c.setEnvironmentSources(sources)
    rotation = c.sources.exhibitHdrRotation
    // A switch that keeps the maps changes nothing to draw: asking for a frame here would draw the
    // whole chain once more during the model load that follows.
    if (texture !== shownEnvironment || rotation !== shownRotation) gate.request()
    shownEnvironment = texture
    return texture
  }

  function setEnvironmentRotation(degrees: unknown = 0): number {
    const c = core()
    rotation = c ? c.setEnvironmentRotation(degrees) : clampEnvironmentRotation(degrees, rotation)
    gate.request()
    return rotation
  }

  function setEnvironmentBackgroundVisible(flag: unknown): boolean {
    showBackground = flag === true
    core()?.setEnvironmentBackgroundVisible(showBackground)
    gate.request()
    return showBackground
  }

  return {
    loadEnvironmentMap,
    setEnvironmentSources,
    setEnvironmentRotation,
    setEnvironmentBackgroundVisible,
    get rotation() {
      return rotation
    },
    get showBackground() {
      return showBackground
    },
  }
}
