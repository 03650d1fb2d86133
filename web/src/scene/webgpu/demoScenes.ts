// The built-in demo scenes of the WebGPU path: a shaded earth and GPU-simulated particles around
// three attractors. Both are drawn directly on an opaque black canvas under a presentation orbit.
import {
  AdditiveBlending,
  AmbientLight,
  BackSide,
  DirectionalLight,
  Group,
  InstancedMesh,
  LinearSRGBColorSpace,
  Mesh,
  MeshBasicNodeMaterial,
  MeshStandardNodeMaterial,
  PlaneGeometry,
  SRGBColorSpace,
  SphereGeometry,
  SpriteNodeMaterial,
  TextureLoader,
  Vector3,
  type Camera,
  type PerspectiveCamera,
  type Scene,
  type Texture,
  type WebGPURenderer,
} from 'three/webgpu'
import type { DemoLoadResult, DemoPresentation } from '../displayScene'
import {
  Fn,
  If,
  Loop,
  PI,
  bumpMap,
  cameraPosition,
  color,
  cos,
  float,
  hash,
  instanceIndex,
  instancedArray,
  max,
  mix,
  mod,
  normalWorldGeometry,
  normalize,
  output,
  positionWorld,
  sin,
  step,
  texture,
  uint,
  uniform,
  uniformArray,
  uv,
  vec3,
  vec4,
} from 'three/tsl'
import { ImprovedNoise } from 'three/examples/jsm/math/ImprovedNoise.js'
import type { PresentationOrbitSettings } from '../orbitMath'
import { releaseObject } from '../releaseObject'

export type { DemoLoadResult, DemoPresentation }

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

export const EARTH_TEXTURES = Object.freeze({
  day: '/demo/earth/earth_day_4096.jpg',
  night: '/demo/earth/earth_night_4096.jpg',
  data: '/demo/earth/earth_bump_roughness_clouds_4096.jpg',
})

const DEFAULT_DEMO_POSITION: [number, number, number] = [4.5, 2.4, 4.5]

const demoOrbit = (): PresentationOrbitSettings => ({
  minDistance: 0.1,
  maxDistance: 50,
  minPolarAngle: 0.15,
  maxPolarAngle: Math.PI - 0.15,
  rotateSpeed: 1,
  target: { x: 0, y: 0, z: 0 },
})

const demoCamera = (position: [number, number, number]): DemoCamera => ({ fov: 25, position, near: 0.1, far: 100 })

// Frame times below zero count as no time at all.
const elapsed = (dt: number) => (dt > 0 ? dt : 0)

export const EARTH_TURN_PER_SECOND = 0.025

export const particleConstants = Object.freeze({
  count: 2 ** 18,
  attractorMass: 1e7,
  particleGlobalMass: 1e4,
  timeScale: 1,
  spinningStrength: 2.75,
  maxSpeed: 8,
  velocityDamping: 0.1,
  scale: 0.008,
  boundEdge: 8,
  gravityConstant: 6.67e-11,
  colorA: '#5900ff',
  colorB: '#ffa575',
  noiseRate: 1.35,
  cameraTurnPerSecond: 0.18,
})

// Spinning strength follows Perlin's improved noise along a slow line through noise space.
const noise = new ImprovedNoise()
export function spinningStrengthAt(t: number): number {
  const n = noise.noise(t, 0.37 * t, 0.618)
  const k = Math.min(1, Math.max(0, 0.5 * n + 0.5))
  return 1.5 + (4 - 1.5) * k
}

// The camera circles the target about the vertical axis, looking at it.
export function circleCamera(camera: Camera, target: Vector3, angle: number): void {
  const offset = camera.position.clone().sub(target)
  if (offset.length() > 0.01) {
    offset.applyAxisAngle(new Vector3(0, 1, 0), angle)
    camera.position.copy(target).add(offset)
  }
  camera.lookAt(target)
}

export interface DemoContext {
  renderer: WebGPURenderer
  camera: Camera
  loadTexture?: (url: string) => Promise<Texture>
}

function anisotropyOf(renderer: WebGPURenderer): number {
  try {
    const n = renderer.getMaxAnisotropy()
    return Number.isFinite(n) && n > 0 ? n : 8
  } catch {
    return 8
  }
}

export async function buildEarthDemo(ctx: DemoContext): Promise<BuiltDemo> {
  const load = ctx.loadTexture ?? ((url: string) => new TextureLoader().loadAsync(url))
  const loaded = await Promise.allSettled([load(EARTH_TEXTURES.day), load(EARTH_TEXTURES.night), load(EARTH_TEXTURES.data)])
  const failed = loaded.find((r) => r.status === 'rejected') as PromiseRejectedResult | undefined
  if (failed) {
    for (const r of loaded) if (r.status === 'fulfilled') r.value.dispose()
    throw failed.reason
  }
  const [day, night, data] = loaded.map((r) => (r as PromiseFulfilledResult<Texture>).value)
  const anisotropy = anisotropyOf(ctx.renderer)
  day.colorSpace = SRGBColorSpace
  night.colorSpace = SRGBColorSpace
  data.colorSpace = LinearSRGBColorSpace
  for (const t of [day, night, data]) t.anisotropy = anisotropy

  const group = new Group()
  group.name = 'BuiltinDemoEarth'
  const sun = new DirectionalLight(0xffffff, 2)
  sun.position.set(0, 0, 3)
  group.add(sun)

  const dayColor = uniform(color('#4db2ff'))
  const twilightColor = uniform(color('#bc490b'))
  const roughnessLow = uniform(0.25)
  const roughnessHigh = uniform(0.35)

  const viewDirection = positionWorld.sub(cameraPosition).normalize()
  const fresnel = float(1).sub(viewDirection.dot(normalWorldGeometry).abs()).toVar()
  const sunOrientation = normalWorldGeometry.dot(normalize(uniform(sun.position))).toVar()
  const atmosphereColor = mix(twilightColor, dayColor, sunOrientation.smoothstep(-0.25, 0.75))

  const globeMaterial = new MeshStandardNodeMaterial()
  const clouds = texture(data, uv()).b.smoothstep(0.2, 1)
  globeMaterial.colorNode = mix(texture(day), vec3(1), clouds.mul(2))
  const rough = max(texture(data).g, step(0.01, clouds))
  globeMaterial.roughnessNode = rough.remap(0, 1, roughnessLow, roughnessHigh)
  const dayStrength = sunOrientation.smoothstep(-0.25, 0.5)
  const atmosphereDayStrength = sunOrientation.smoothstep(-0.5, 1)
  const atmosphereMix = atmosphereDayStrength.mul(fresnel.pow(2)).clamp(0, 1)
  let lit = mix(texture(night).rgb, output.rgb, dayStrength)
  lit = mix(lit, atmosphereColor, atmosphereMix)
  globeMaterial.outputNode = vec4(lit, output.a)
  globeMaterial.normalNode = bumpMap(max(texture(data).r, clouds))

  const geometry = new SphereGeometry(1, 64, 64)
  const globe = new Mesh(geometry, globeMaterial)
  globe.name = 'BuiltinDemoEarthGlobe'
  globe.castShadow = globe.receiveShadow = false
  group.add(globe)

  const atmosphereMaterial = new MeshBasicNodeMaterial({ side: BackSide, transparent: true })
  const alpha = fresnel.remap(0.73, 1, 1, 0).pow(3).mul(sunOrientation.smoothstep(-0.5, 1))
  atmosphereMaterial.outputNode = vec4(atmosphereColor, alpha)
  const atmosphere = new Mesh(geometry, atmosphereMaterial)
  atmosphere.name = 'BuiltinDemoEarthAtmosphere'
  atmosphere.scale.setScalar(1.04)
  group.add(atmosphere)

  return {
    group,
    camera: demoCamera([5.8, 2.6, 3.9]),
    orbit: demoOrbit(),
    presentation: { ...defaultDemoPresentation },
    update(dt: number) {
      globe.rotation.y += EARTH_TURN_PER_SECOND * elapsed(dt)
      atmosphere.rotation.y = globe.rotation.y
    },
    resources: [day, night, data],
  }
}

const seed = () => Math.floor(Math.random() * 0xffffff)

export function buildParticlesDemo(ctx: DemoContext): BuiltDemo {
  const k = particleConstants
  const group = new Group()
  group.name = 'BuiltinDemoParticles'
  const ambient = new AmbientLight(0xffffff, 0.5)
  const directional = new DirectionalLight(0xffffff, 1.5)
  directional.position.set(4, 2, 0)
  group.add(ambient, directional)

  const seeds = { x: seed(), y: seed(), z: seed(), phi: seed(), theta: seed(), mass: seed() }
  let noiseTime = 100 * Math.random()
  const h = (s: number) => hash(instanceIndex.add(uint(s)))

  const attractorPositions = uniformArray([new Vector3(-1, 0, 0), new Vector3(1, 0, -0.5), new Vector3(0, 0.5, 1)], 'vec3' as const)
  const attractorAxes = uniformArray([new Vector3(0, 1, 0), new Vector3(0, 1, 0), new Vector3(1, 0, -0.5).normalize()], 'vec3' as const)
  const attractorMass = uniform(k.attractorMass)
  const particleGlobalMass = uniform(k.particleGlobalMass)
  const timeScale = uniform(k.timeScale)
  const spinningStrength = uniform(k.spinningStrength)
  const maxSpeed = uniform(k.maxSpeed)
  const velocityDamping = uniform(k.velocityDamping)
  const scale = uniform(k.scale)
  const boundEdge = uniform(k.boundEdge)
  const colorA = uniform(color(k.colorA))
  const colorB = uniform(color(k.colorB))

  const positions = instancedArray(k.count, 'vec3')
  const velocities = instancedArray(k.count, 'vec3')
  const massOf = () => h(seeds.mass).remap(0, 1, 0.25, 1)

  const init = Fn(() => {
    const position = positions.element(instanceIndex)
    const velocity = velocities.element(instanceIndex)
    position.assign(
      vec3(h(seeds.x), h(seeds.y), h(seeds.z))
        .sub(0.5)
        .mul(vec3(5, 0.2, 5)),
    )
    const phi = h(seeds.phi).mul(PI).mul(2)
    const theta = h(seeds.theta).mul(PI)
    velocity.assign(vec3(sin(phi).mul(sin(theta)), cos(phi), sin(phi).mul(cos(theta))).mul(0.05))
  })().compute(k.count)

  const update = Fn(() => {
    const delta = float(1 / 60)
      .mul(timeScale)
      .toVar()
    const position = positions.element(instanceIndex)
    const velocity = velocities.element(instanceIndex)
    const particleMass = massOf().mul(particleGlobalMass).toVar()
    const force = vec3(0).toVar()
    Loop(3, ({ i }) => {
      const toAttractor = attractorPositions.element(i).sub(position).toVar()
      const distance = toAttractor.length()
      const gravity = attractorMass.mul(particleMass).mul(k.gravityConstant).div(distance.pow(2)).toVar()
      force.addAssign(toAttractor.normalize().mul(gravity))
      force.addAssign(attractorAxes.element(i).mul(gravity).mul(spinningStrength).cross(toAttractor))
    })
    velocity.addAssign(force.mul(delta))
    If(velocity.length().greaterThan(maxSpeed), () => {
      velocity.assign(velocity.normalize().mul(maxSpeed))
    })
    velocity.mulAssign(velocityDamping.oneMinus())
    position.addAssign(velocity.mul(delta))
    const half = boundEdge.div(2).toVar()
    position.assign(mod(position.add(half), boundEdge).sub(half))
  })().compute(k.count)
  update.name = 'BuiltinParticlesUpdate'

  const material = new SpriteNodeMaterial({ blending: AdditiveBlending, depthWrite: false, transparent: true })
  material.positionNode = positions.toAttribute()
  material.scaleNode = massOf().mul(scale)
  material.colorNode = Fn(() => {
    const speed = velocities.toAttribute().length()
    return vec4(mix(colorA, colorB, speed.div(maxSpeed).smoothstep(0, 0.5)), 1)
  })()
  const sprites = new InstancedMesh(new PlaneGeometry(1, 1), material, k.count)
  sprites.name = 'BuiltinDemoParticlesSprites'
  sprites.frustumCulled = false
  group.add(sprites)

  ctx.renderer.compute(init)
  const target = new Vector3()

  return {
    group,
    camera: demoCamera([9, 5, 10.2]),
    orbit: demoOrbit(),
    presentation: { ...defaultDemoPresentation },
    update(dt: number) {
      const t = elapsed(dt)
      noiseTime += k.noiseRate * t
      spinningStrength.value = spinningStrengthAt(noiseTime)
      circleCamera(ctx.camera, target.set(0, 0, 0).add(group.position), k.cameraTurnPerSecond * t)
      ctx.renderer.compute(update)
    },
    resources: [init, update, positions.value as unknown as { dispose?: () => void }, velocities.value as unknown as { dispose?: () => void }].map(
      (r) => ({ dispose: () => (r as { dispose?: () => void }).dispose?.() }),
    ),
  }
}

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
