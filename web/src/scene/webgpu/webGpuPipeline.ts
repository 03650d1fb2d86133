// The post-processing pipeline of the WebGPU display path: scene pass with its extra targets,
// screen-space GI and AO, optional denoiser, optional reflections, temporal anti-aliasing.
import { RenderPipeline, UnsignedByteType, type Camera, type Node, type Scene, type WebGPURenderer } from 'three/webgpu'
import {
  unpackRGBToNormal,
  convertToTexture,
  packNormalToRGB,
  metalness,
  mrt,
  normalView,
  output,
  pass,
  roughness,
  sample,
  vec2,
  vec4,
  velocity,
} from 'three/tsl'
import { denoise } from 'three/examples/jsm/tsl/display/DenoiseNode.js'
import type DenoiseNode from 'three/examples/jsm/tsl/display/DenoiseNode.js'
import { ssgi } from 'three/examples/jsm/tsl/display/SSGINode.js'
import type SSGINode from 'three/examples/jsm/tsl/display/SSGINode.js'
import { ssr } from 'three/examples/jsm/tsl/display/SSRNode.js'
import type SSRNode from 'three/examples/jsm/tsl/display/SSRNode.js'
import { traa } from 'three/examples/jsm/tsl/display/TRAANode.js'
import type TRAANode from 'three/examples/jsm/tsl/display/TRAANode.js'
import type { RenderQuality } from '../renderQuality'

export interface PipelineSettings {
  enableRealtimeGI: boolean
  enableTRAA: boolean
  sliceCount: number
  backgroundIntensity: number
  backgroundBlurriness: number
  useShadows: boolean
  showEnvironmentBackground: boolean
}

export const webGpuPipelineSettings: Readonly<PipelineSettings> = Object.freeze({
  enableRealtimeGI: true,
  enableTRAA: true,
  sliceCount: 1,
  backgroundIntensity: 1,
  backgroundBlurriness: 0.08,
  useShadows: true,
  showEnvironmentBackground: false,
})

// Other quality changes only set node parameters; these two change the pipeline's shape.
export function pipelineNeedsRebuild(previous: RenderQuality | null | undefined, next: RenderQuality): boolean {
  if (!previous) return false
  return previous.ssrEnabled !== next.ssrEnabled || previous.denoiseEnabled !== next.denoiseEnabled
}

type Uniform<T> = { value: T }

// The node parameters that a quality set drives, by node.
export interface PipelineNodes {
  gi: {
    useTemporalFiltering: boolean
    giIntensity: Uniform<number>
    aoIntensity: Uniform<number>
    radius: Uniform<number>
    thickness: Uniform<number>
    sliceCount: Uniform<number>
    stepCount: Uniform<number>
    backfaceLighting: Uniform<number>
  } | null
  denoise: { radius: Uniform<number>; lumaPhi: Uniform<number>; depthPhi: Uniform<number>; normalPhi: Uniform<number> } | null
  ssr: {
    quality: Uniform<number>
    blurQuality: number
    maxDistance: Uniform<number>
    intensity: Uniform<number>
    thickness: Uniform<number>
  } | null
  traa: { depthThreshold: number; edgeDepthDiff: number; maxVelocityLength: number; useSubpixelCorrection: boolean } | null
}

export function applyPipelineQuality(nodes: PipelineNodes, q: RenderQuality, settings: PipelineSettings = webGpuPipelineSettings): void {
  const { gi, denoise: dn, ssr: reflection, traa: temporal } = nodes
  if (gi) {
    gi.useTemporalFiltering = settings.enableTRAA
    gi.giIntensity.value = q.giIntensity
    gi.aoIntensity.value = q.aoIntensity
    gi.radius.value = q.radius
    gi.thickness.value = q.thickness
    gi.sliceCount.value = settings.sliceCount
    gi.stepCount.value = q.stepCount
    gi.backfaceLighting.value = q.backfaceLighting
  }
  if (dn) {
    dn.radius.value = q.denoiseRadius
    dn.lumaPhi.value = q.denoiseLumaPhi
    dn.depthPhi.value = q.denoiseDepthPhi
    dn.normalPhi.value = q.denoiseNormalPhi
  }
  if (reflection) {
    reflection.quality.value = q.ssrQuality
    reflection.blurQuality = q.ssrBlurQuality
    reflection.maxDistance.value = q.ssrMaxDistance
    reflection.intensity.value = q.ssrOpacity
    reflection.thickness.value = q.ssrThickness
  }
  if (temporal) {
    temporal.depthThreshold = q.traaDepthThreshold
    temporal.edgeDepthDiff = q.traaEdgeDepthDiff
    temporal.maxVelocityLength = q.traaMaxVelocityLength
    temporal.useSubpixelCorrection = q.traaUseSubpixelCorrection
  }
}

export interface DisplayPipelineOptions {
  renderer: WebGPURenderer
  scene: Scene
  camera: Camera
  quality: RenderQuality
  settings?: PipelineSettings
  // Runs right before the scene pass is drawn, after the temporal pass has jittered the camera.
  beforeScenePass?: () => void
}

export function createDisplayPipeline(options: DisplayPipelineOptions) {
  const { renderer, scene, camera, quality } = options
  const settings = options.settings ?? webGpuPipelineSettings
  const scenePass = pass(scene, camera)
  scenePass.setMRT(
    mrt({
      output,
      normal: packNormalToRGB(normalView),
      surface: vec2(metalness, roughness),
      velocity,
    }),
  )
  // Normals and surface values fit in 8 bits per channel.
  scenePass.getTexture('normal').type = UnsignedByteType
  scenePass.getTexture('surface').type = UnsignedByteType
  const color = scenePass.getTextureNode('output')
  const depth = scenePass.getTextureNode('depth')
  const normalColor = scenePass.getTextureNode('normal')
  const surface = scenePass.getTextureNode('surface')
  const motion = scenePass.getTextureNode('velocity')
  const normal = sample((uv) => unpackRGBToNormal(normalColor.sample(uv)))
  const released: { dispose: () => void }[] = [scenePass]
  const nodes: PipelineNodes = { gi: null, denoise: null, ssr: null, traa: null }

  let composite: Node = color
  if (settings.enableRealtimeGI) {
    const giNode = ssgi(color, depth, normal, camera as never) as SSGINode
    released.push(giNode)
    nodes.gi = giNode as unknown as PipelineNodes['gi']
    // Indirect light in rgb, occlusion in alpha, as one picture for the denoiser.
    let gi: Node = vec4(giNode.getGINode().rgb, giNode.getAONode().r)
    if (quality.denoiseEnabled) {
      const dn = denoise(convertToTexture(gi), depth, normal, camera as never) as DenoiseNode
      released.push(dn)
      nodes.denoise = dn as unknown as PipelineNodes['denoise']
      gi = dn
    }
    composite = vec4(color.rgb.mul((gi as ReturnType<typeof vec4>).a).add((gi as ReturnType<typeof vec4>).rgb), color.a)
  }
  if (quality.ssrEnabled) {
    const reflection = ssr(color, depth, normal, { metalnessNode: surface.r, roughnessNode: surface.g, camera } as never) as SSRNode
    released.push(reflection)
    nodes.ssr = reflection as unknown as PipelineNodes['ssr']
    composite = vec4((composite as ReturnType<typeof vec4>).rgb.add(reflection.rgb), (composite as ReturnType<typeof vec4>).a)
  }
  let result: Node = composite
  if (settings.enableTRAA) {
    const temporal = traa(composite, depth, motion, camera) as TRAANode
    released.push(temporal)
    nodes.traa = temporal as unknown as PipelineNodes['traa']
    result = vec4(temporal.rgb, color.a)
  }

  // The scene pass draws in its own per-frame update: running the hook just before it puts the
  // hook after the temporal pass's jitter. It lives and dies with this pass node.
  const hook = options.beforeScenePass
  if (hook) {
    const pending = scenePass as unknown as { updateBefore: (frame: unknown) => unknown }
    const draw = pending.updateBefore.bind(scenePass)
    pending.updateBefore = (frame: unknown) => {
      hook()
      return draw(frame)
    }
  }

  const pipeline = new RenderPipeline(renderer, result)
  applyPipelineQuality(nodes, quality, settings)

  return {
    pipeline,
    nodes,
    scenePass,
    hasDenoise: !!nodes.denoise,
    hasSsr: !!nodes.ssr,
    hasTraa: !!nodes.traa,
    apply: (q: RenderQuality) => applyPipelineQuality(nodes, q, settings),
    render: () => pipeline.render(),
    dispose(): void {
      pipeline.dispose()
      for (const node of released) node.dispose()
    },
  }
}

export type DisplayPipeline = ReturnType<typeof createDisplayPipeline>
