// The earth demo: a shaded globe with night lights, clouds and a thin atmosphere, turning slowly.
import {
  BackSide,
  DirectionalLight,
  Group,
  LinearSRGBColorSpace,
  Mesh,
  MeshBasicNodeMaterial,
  MeshStandardNodeMaterial,
  SRGBColorSpace,
  SphereGeometry,
  TextureLoader,
  type Texture,
  type WebGPURenderer,
} from 'three/webgpu'
import {
  bumpMap,
  cameraPosition,
  color,
  float,
  max,
  mix,
  normalWorldGeometry,
  normalize,
  output,
  positionWorld,
  step,
  texture,
  uniform,
  uv,
  vec3,
  vec4,
} from 'three/tsl'
import { defaultDemoPresentation, demoCamera, demoOrbit, elapsed, type BuiltDemo, type DemoContext } from './builtDemo'

export const EARTH_TEXTURES = Object.freeze({
  day: '/demo/earth/earth_day_4096.jpg',
  night: '/demo/earth/earth_night_4096.jpg',
  data: '/demo/earth/earth_bump_roughness_clouds_4096.jpg',
})

export const EARTH_TURN_PER_SECOND = 0.025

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
