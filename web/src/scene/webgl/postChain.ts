// The WebGL scene's post-processing chain: multisampled scene pass, bloom, ambient occlusion,
// the canvas's alpha put back after them, and the output pass.
import { Color, HalfFloatType, LinearFilter, RGBAFormat, Vector2, WebGLRenderTarget } from 'three'
import { EffectComposer } from 'three/examples/jsm/postprocessing/EffectComposer.js'
import { OutputPass } from 'three/examples/jsm/postprocessing/OutputPass.js'
import { RenderPass } from 'three/examples/jsm/postprocessing/RenderPass.js'
import { SAOPass } from 'three/examples/jsm/postprocessing/SAOPass.js'
import { SavePass } from 'three/examples/jsm/postprocessing/SavePass.js'
import { ShaderPass } from 'three/examples/jsm/postprocessing/ShaderPass.js'
import { UnrealBloomPass } from 'three/examples/jsm/postprocessing/UnrealBloomPass.js'
import { markRaw } from 'vue'
import { AlphaRestoreShader } from './AlphaRestoreShader'
import type { ThreeCore } from './useThreeCore'

export function createPostChain(core: ThreeCore, pixelRatio: () => number) {
  let composer: EffectComposer | null = null
  let bloomPass: UnrealBloomPass | null = null
  let saoPass: SAOPass | null = null
  let alphaCache: WebGLRenderTarget | null = null
  let mainTarget: WebGLRenderTarget | null = null

  function build(): void {
    const { width, height } = core.resize()
    const ratio = pixelRatio()
    core.renderer.autoClear = false
    const params = { minFilter: LinearFilter, magFilter: LinearFilter, format: RGBAFormat, type: HalfFloatType }
    mainTarget = new WebGLRenderTarget(width * ratio, height * ratio, { ...params, samples: 4 })
    alphaCache = new WebGLRenderTarget(width * ratio, height * ratio, params)
    composer = markRaw(new EffectComposer(core.renderer, mainTarget))
    composer.addPass(new RenderPass(core.scene, core.camera, null, new Color(0x000000), 0))
    composer.addPass(new SavePass(alphaCache))
    bloomPass = markRaw(new UnrealBloomPass(new Vector2(width, height), 0.4, 0.9, 2))
    composer.addPass(bloomPass)
    saoPass = markRaw(new SAOPass(core.scene, core.camera, new Vector2(width, height)))
    Object.assign(saoPass.params, {
      saoBias: 0.04,
      saoIntensity: 0.3,
      saoScale: 18,
      saoKernelRadius: 22,
      saoBlur: true,
      saoBlurRadius: 2,
      saoBlurStdDev: 2,
      saoBlurDepthCutoff: 0.02,
      saoMinResolution: 0,
    })
    composer.addPass(saoPass)
    const restore = new ShaderPass(AlphaRestoreShader)
    restore.uniforms.tAlphaCache.value = alphaCache.texture
    composer.addPass(restore)
    composer.addPass(new OutputPass())
    resize(width, height)
  }

  function resize(width: number, height: number): void {
    if (!composer) return
    const ratio = pixelRatio()
    composer.setPixelRatio(core.renderer.getPixelRatio())
    composer.setSize(width, height)
    alphaCache?.setSize(width * ratio, height * ratio)
    bloomPass?.setSize(width, height)
    saoPass?.setSize(width, height)
  }

  return {
    build,
    resize,
    render: (dt: number) => composer?.render(dt),
    setSAOEnabled(flag: unknown): void {
      if (saoPass) saoPass.enabled = flag === true
    },
    setSAOIntensity(value: unknown): void {
      if (saoPass && typeof value === 'number' && Number.isFinite(value)) saoPass.params.saoIntensity = value
    },
    dispose(): void {
      composer?.dispose()
      mainTarget?.dispose()
      alphaCache?.dispose()
      saoPass?.dispose()
      bloomPass?.dispose()
      composer = null
    },
    get composer() {
      return composer
    },
    get bloomPass() {
      return bloomPass
    },
    get saoPass() {
      return saoPass
    },
  }
}

export type PostChain = ReturnType<typeof createPostChain>
