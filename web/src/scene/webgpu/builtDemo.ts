// What a built demo scene hands its manager, and the camera, orbit and frame time both demos share.
import type { Camera, Group, Texture, WebGPURenderer } from 'three/webgpu'
import type { DemoPresentation } from '../displayScene'
import type { PresentationOrbitSettings } from '../orbitMath'

export const defaultDemoPresentation: Readonly<DemoPresentation> = Object.freeze({ useDirectRender: true, clearColor: 0, clearAlpha: 1 })

export interface DemoCamera {
  fov: number
  position: [number, number, number]
  near: number
  far: number
}

export interface BuiltDemo {
  group: Group
  camera: DemoCamera
  orbit: PresentationOrbitSettings
  presentation: DemoPresentation
  update: (dt: number) => void
  resources: { dispose: () => void }[]
}

export const demoOrbit = (): PresentationOrbitSettings => ({
  minDistance: 0.1,
  maxDistance: 50,
  minPolarAngle: 0.15,
  maxPolarAngle: Math.PI - 0.15,
  rotateSpeed: 1,
  target: { x: 0, y: 0, z: 0 },
})

export const demoCamera = (position: [number, number, number]): DemoCamera => ({ fov: 25, position, near: 0.1, far: 100 })

// Frame times below zero count as no time at all.
export const elapsed = (dt: number) => (dt > 0 ? dt : 0)

export interface DemoContext {
  renderer: WebGPURenderer
  camera: Camera
  loadTexture?: (url: string) => Promise<Texture>
}
