import { describe, expect, it } from 'vitest'
import { PerspectiveCamera, Scene, Texture, Vector3, type Material, type Mesh, type WebGPURenderer } from 'three/webgpu'
import { createDemoScene } from '../../../src/scene/webgpu/demoScenes'
import { EARTH_TEXTURES } from '../../../src/scene/webgpu/earthDemo'
import { circleCamera, spinningStrengthAt } from '../../../src/scene/webgpu/particlesDemo'
import type { PresentationOrbitSettings } from '../../../src/scene/orbitMath'

function harness(options: { anisotropy?: () => number; failing?: string[]; gate?: Promise<void> } = {}) {
  const scene = new Scene()
  const camera = new PerspectiveCamera(50, 1, 0.1, 100)
  const computed: unknown[] = []
  const renderer = {
    compute: (node: unknown) => computed.push(node),
    getMaxAnisotropy: options.anisotropy ?? (() => 4),
  } as unknown as WebGPURenderer
  const orbitCalls: [boolean, PresentationOrbitSettings | undefined][] = []
  const cameraControl = {
    setPresentationOrbitEnabled: (flag: unknown, orbit?: PresentationOrbitSettings | null) => {
      orbitCalls.push([flag === true, orbit ?? undefined])
      return flag === true
    },
  }
  const textures: Texture[] = []
  const disposed = new Set<Texture>()
  const loadTexture = async (url: string) => {
    await options.gate
    if (options.failing?.includes(url)) throw new Error(`404 ${url}`)
    const t = new Texture()
    t.name = url
    t.addEventListener('dispose', () => disposed.add(t))
    textures.push(t)
    return t
  }
  const manager = createDemoScene({ scene, camera, renderer, cameraControl, loadTexture })
  return { scene, camera, manager, computed, orbitCalls, textures, disposed }
}

describe('createDemoScene', () => {
  it.each([
    ['earth', 'earth', 'BuiltinDemoEarth', [5.8, 2.6, 3.9]],
    ['', '', 'BuiltinDemoEarth', [5.8, 2.6, 3.9]],
    ['moon', 'moon', 'BuiltinDemoEarth', [5.8, 2.6, 3.9]],
    ['particles', 'particles', 'BuiltinDemoParticles', [9, 5, 10.2]],
  ])('load(%j) builds the %s scene with its camera and the presentation orbit', async (name, key, group, position) => {
    const h = harness()
    const result = (await h.manager.load(name))!
    expect([result.sceneKey, result.group.name, h.manager.activeSceneKey]).toEqual([key, group, key])
    expect(result.presentation).toEqual({ useDirectRender: true, clearColor: 0, clearAlpha: 1 })
    expect(h.scene.children).toContain(result.group)
    expect(h.camera.position.toArray()).toEqual(position)
    expect([h.camera.fov, h.camera.near, h.camera.far]).toEqual([25, 0.1, 100])
    expect(h.orbitCalls).toEqual([
      [
        true,
        {
          minDistance: 0.1,
          maxDistance: 50,
          minPolarAngle: 0.15,
          maxPolarAngle: Math.PI - 0.15,
          rotateSpeed: 1,
          target: { x: 0, y: 0, z: 0 },
        },
      ],
    ])
  })

  it('gives the earth textures their colour spaces and the renderer anisotropy, 8 when unknown', async () => {
    const h = harness()
    await h.manager.load('earth')
    expect(h.textures.map((t) => [t.name, t.colorSpace, t.anisotropy])).toEqual([
      [EARTH_TEXTURES.day, 'srgb', 4],
      [EARTH_TEXTURES.night, 'srgb', 4],
      [EARTH_TEXTURES.data, 'srgb-linear', 4],
    ])
    const broken = harness({
      anisotropy: () => {
        throw new Error('no device')
      },
    })
    await broken.manager.load('earth')
    expect(broken.textures.map((t) => t.anisotropy)).toEqual([8, 8, 8])
  })

  it('turns the earth with time and never backwards', async () => {
    const h = harness()
    const { group } = (await h.manager.load('earth'))!
    const [, globe, atmosphere] = group.children as Mesh[]
    h.manager.update(2)
    expect(globe.rotation.y).toBeCloseTo(0.05, 9)
    h.manager.update(-5)
    expect(globe.rotation.y).toBeCloseTo(0.05, 9)
    expect(atmosphere.rotation.y).toBe(globe.rotation.y)
    expect(atmosphere.scale.x).toBeCloseTo(1.04, 9)
  })

  it('rejects when a texture fails and keeps nothing of that load', async () => {
    const h = harness({ failing: [EARTH_TEXTURES.night] })
    await expect(h.manager.load('earth')).rejects.toThrow('404 /demo/earth/earth_night_4096.jpg')
    expect(h.manager.activeSceneKey).toBeNull()
    expect(h.scene.children).toHaveLength(0)
    expect(h.textures.every((t) => h.disposed.has(t))).toBe(true)
  })

  it('runs the particle initialisation once and one update per frame', async () => {
    const h = harness()
    await h.manager.load('particles')
    expect(h.computed).toHaveLength(1)
    h.manager.update(1 / 60)
    h.manager.update(1 / 60)
    expect(h.computed).toHaveLength(3)
    expect((h.computed[1] as { name: string }).name).toBe('BuiltinParticlesUpdate')
  })

  it('circles the particle camera about the vertical axis at its own pace', async () => {
    const h = harness()
    await h.manager.load('particles')
    const before = h.camera.position.clone()
    h.manager.update(0.5)
    const turned = Math.atan2(before.x, before.z) - Math.atan2(h.camera.position.x, h.camera.position.z)
    expect(Math.abs(turned)).toBeCloseTo(0.09, 9)
    expect(h.camera.position.y).toBeCloseTo(before.y, 9)
    h.manager.update(-1)
    expect(h.camera.position.length()).toBeCloseTo(before.length(), 9)
  })

  it('clear leaves the presentation orbit and releases the scene', async () => {
    const h = harness()
    const { group } = (await h.manager.load('earth'))!
    const disposedMaterials: string[] = []
    for (const n of group.children as Mesh[]) if (n.isMesh) (n.material as Material).addEventListener('dispose', () => disposedMaterials.push(n.name))
    h.manager.clear()
    expect(h.orbitCalls.at(-1)).toEqual([false, undefined])
    expect(group.parent).toBeNull()
    expect(h.manager.activeSceneKey).toBeNull()
    expect(disposedMaterials.sort()).toEqual(['BuiltinDemoEarthAtmosphere', 'BuiltinDemoEarthGlobe'])
    expect(h.textures.every((t) => h.disposed.has(t))).toBe(true)
    h.manager.update(1)
  })

  it('a load overtaken by another one answers null and leaves only the newer scene', async () => {
    let open!: () => void
    const h = harness({ gate: new Promise<void>((r) => (open = r)) })
    const slow = h.manager.load('earth')
    const fast = await h.manager.load('particles')
    open()
    expect(await slow).toBeNull()
    expect(h.scene.children).toEqual([fast!.group])
    expect(h.manager.activeSceneKey).toBe('particles')
    expect(h.textures.every((t) => h.disposed.has(t))).toBe(true)
  })
})

describe('particle motion helpers', () => {
  it('keeps the spinning strength between 1.5 and 4 and moves it smoothly', () => {
    let previous = spinningStrengthAt(0)
    for (let t = 0; t < 200; t += 0.05) {
      const s = spinningStrengthAt(t)
      expect(s).toBeGreaterThanOrEqual(1.5)
      expect(s).toBeLessThanOrEqual(4)
      expect(Math.abs(s - previous)).toBeLessThan(0.25)
      previous = s
    }
  })

  it.each([
    ['turns about the target', new Vector3(1, 2, 3), new Vector3(1, 0, 0), Math.PI / 2, [4, 2, 0]],
    ['keeps an offset too short to turn', new Vector3(0.005, 0, 0), new Vector3(0, 0, 0), 1, [0.005, 0, 0]],
  ])('%s', (_, position, target, angle, expected) => {
    const camera = new PerspectiveCamera()
    camera.position.copy(position)
    circleCamera(camera, target, angle)
    camera.position.toArray().forEach((v, i) => expect(v).toBeCloseTo(expected[i], 9))
    const forward = new Vector3(0, 0, -1).applyQuaternion(camera.quaternion)
    if (position.distanceTo(target) > 0.01) expect(forward.dot(target.clone().sub(camera.position).normalize())).toBeCloseTo(1, 6)
  })
})
