// The WebGPU scene's model lighting: a key light that casts the soft shadow and a fill light
// from the other side (the hemisphere light is kept dark; the environment does its work).
import { DirectionalLight, HemisphereLight, Object3D, type Scene } from 'three/webgpu'
import type { RenderQuality } from '../renderQuality'

export function createLights(scene: Scene, q: RenderQuality) {
  const hemisphere = new HemisphereLight(0xffffff, 0xffffff, q.hemisphereLightIntensity)
  hemisphere.position.set(0, 5, 0)
  const keyLight = new DirectionalLight(0xffffff, q.keyLightIntensity)
  keyLight.position.set(6, 8, 5)
  const stand = new Object3D()
  stand.position.set(0, 0.5, 0)
  keyLight.target = stand
  const shadow = keyLight.shadow
  shadow.mapSize.set(2048, 2048)
  shadow.radius = q.shadowSoftness
  shadow.bias = -0.00008
  shadow.normalBias = 0.018
  Object.assign(shadow.camera, { left: -8, right: 8, top: 8, bottom: -8, near: 0.1, far: 80 })
  shadow.camera.updateProjectionMatrix()
  const fillLight = new DirectionalLight(0xffffff, q.fillLightIntensity)
  fillLight.position.set(-6, 4, -5)
  scene.add(hemisphere, keyLight, stand, fillLight, fillLight.target)

  return {
    // A demo scene brings its own light: the model lights go dark while it shows.
    apply(next: RenderQuality, demo: boolean): void {
      hemisphere.intensity = 0
      fillLight.intensity = demo ? 0 : next.fillLightIntensity
      keyLight.intensity = demo ? 0 : next.keyLightIntensity
      keyLight.castShadow = !demo && keyLight.intensity > 0
      keyLight.shadow.radius = next.shadowSoftness
    },
  }
}

export type SceneLights = ReturnType<typeof createLights>
