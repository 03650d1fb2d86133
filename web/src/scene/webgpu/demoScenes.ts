// The built-in demo scenes of the WebGPU path: a shaded earth and GPU-simulated particles around
// three attractors. Both are drawn directly on an opaque black canvas under a presentation orbit.
import type { PerspectiveCamera, Scene, Texture, WebGPURenderer } from 'three/webgpu'
import type { DemoLoadResult, DemoPresentation } from '../displayScene'
import type { PresentationOrbitSettings } from '../orbitMath'
import { releaseObject } from '../releaseObject'
import type { BuiltDemo } from './builtDemo'
import { buildEarthDemo } from './earthDemo'
import { buildParticlesDemo } from './particlesDemo'

export type { DemoLoadResult, DemoPresentation }

const DEFAULT_DEMO_POSITION: [number, number, number] = [4.5, 2.4, 4.5]

function release(demo: BuiltDemo): void {
  releaseObject(demo.group)
  for (const r of demo.resources) r.dispose()
}

export interface PresentationOrbitControl {
  setPresentationOrbitEnabled: (flag: unknown, orbit?: PresentationOrbitSettings | null) => boolean
}

export interface DemoSceneContext {
  scene: Scene
  camera: PerspectiveCamera
  renderer: WebGPURenderer
  cameraControl: PresentationOrbitControl | null
  loadTexture?: (url: string) => Promise<Texture>
}

export function createDemoScene(ctx: DemoSceneContext) {
  let active: { key: string; demo: BuiltDemo } | null = null
  let token = 0

  function clear(): void {
    token++
    if (!active) return
    ctx.cameraControl?.setPresentationOrbitEnabled(false)
    const { demo } = active
    active = null
    release(demo)
  }

  // A load overtaken by a newer load or a clear is released and answers null.
  async function load(name: string): Promise<DemoLoadResult | null> {
    clear()
    const mine = token
    const context = { renderer: ctx.renderer, camera: ctx.camera, loadTexture: ctx.loadTexture }
    // The key is the name asked for, even when it falls back to the earth.
    const key = String(name ?? '')
    const demo = key === 'particles' ? buildParticlesDemo(context) : await buildEarthDemo(context)
    if (mine !== token) {
      release(demo)
      return null
    }
    ctx.scene.add(demo.group)
    active = { key, demo }
    const cam = demo.camera
    const position = cam.position ?? DEFAULT_DEMO_POSITION
    ctx.camera.position.set(...position)
    if (Number.isFinite(cam.fov)) ctx.camera.fov = cam.fov
    if (Number.isFinite(cam.near)) ctx.camera.near = cam.near
    if (Number.isFinite(cam.far)) ctx.camera.far = cam.far
    ctx.camera.updateProjectionMatrix()
    const target = demo.group.position
    ctx.cameraControl?.setPresentationOrbitEnabled(true, { ...demo.orbit, target: { x: target.x, y: target.y, z: target.z } })
    return { sceneKey: key, group: demo.group, presentation: demo.presentation }
  }

  return {
    load,
    clear,
    update: (dt: number) => active?.demo.update(dt),
    dispose: clear,
    get activeSceneKey() {
      return active?.key ?? null
    },
    get activeGroup() {
      return active?.demo.group ?? null
    },
  }
}

export type DemoSceneManager = ReturnType<typeof createDemoScene>
