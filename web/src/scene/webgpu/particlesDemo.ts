// The particles demo: GPU-simulated particles drawn round three attractors, their spin following
// a slow noise, under a camera that circles them.
import {
  AdditiveBlending,
  AmbientLight,
  DirectionalLight,
  Group,
  InstancedMesh,
  PlaneGeometry,
  SpriteNodeMaterial,
  Vector3,
  type Camera,
} from 'three/webgpu'
import {
  Fn,
  If,
  Loop,
  PI,
  color,
  cos,
  float,
  hash,
  instanceIndex,
  instancedArray,
  mix,
  mod,
  sin,
  uint,
  uniform,
  uniformArray,
  vec3,
  vec4,
} from 'three/tsl'
import { ImprovedNoise } from 'three/examples/jsm/math/ImprovedNoise.js'
import { defaultDemoPresentation, demoCamera, demoOrbit, elapsed, type BuiltDemo, type DemoContext } from './builtDemo'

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
