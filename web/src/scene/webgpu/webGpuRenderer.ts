// The WebGPU renderer: started on the page's canvas (refused when only the WebGL fallback backend
// came up) and set for each quality set or demo presentation.
import { NeutralToneMapping, NoToneMapping, PCFShadowMap, SRGBColorSpace, WebGPURenderer } from 'three/webgpu'
import { markRaw } from 'vue'
import type { DemoPresentation } from '../displayScene'
import type { RenderQuality } from '../renderQuality'
import { webGpuPipelineSettings } from './webGpuPipeline'

export const WEBGPU_BACKEND_UNAVAILABLE = 'WebGPU backend unavailable'

export function styleCanvas(el: HTMLCanvasElement): void {
  el.style.width = '100%'
  el.style.height = '100%'
  el.style.display = 'block'
  el.style.background = 'transparent'
}

export interface RendererStart {
  canvas: HTMLCanvasElement
  width: number
  height: number
  pixelRatio: number
  // Handed the renderer before it starts, so a dispose meanwhile releases it.
  own: (renderer: WebGPURenderer) => void
  disposed: () => boolean
}

export async function startWebGpuRenderer(start: RendererStart): Promise<WebGPURenderer> {
  const r = markRaw(new WebGPURenderer({ canvas: start.canvas, antialias: false, alpha: true }))
  start.own(r)
  try {
    await r.init()
  } catch (error) {
    const nav = typeof navigator === 'undefined' ? undefined : (navigator as { gpu?: unknown })
    throw nav?.gpu ? error : new Error(WEBGPU_BACKEND_UNAVAILABLE)
  }
  if (start.disposed()) throw new Error('scene disposed during init')
  if (!(r.backend as { isWebGPUBackend?: boolean }).isWebGPUBackend) throw new Error(WEBGPU_BACKEND_UNAVAILABLE)
  r.setPixelRatio(start.pixelRatio)
  r.setSize(start.width, start.height, false)
  styleCanvas(start.canvas)
  return r
}

// A demo scene is drawn as it is, on its own clear colour; a model through tone mapping on a clear canvas.
export function applyRendererOutput(renderer: WebGPURenderer, quality: RenderQuality, demo: DemoPresentation | null): void {
  renderer.outputColorSpace = SRGBColorSpace
  renderer.toneMapping = demo ? NoToneMapping : NeutralToneMapping
  renderer.toneMappingExposure = demo ? 1 : quality.exposure
  renderer.shadowMap.enabled = !demo && webGpuPipelineSettings.useShadows
  renderer.shadowMap.type = PCFShadowMap
  if (demo) renderer.setClearColor(demo.clearColor, Number.isFinite(demo.clearAlpha) ? demo.clearAlpha : 1)
  else renderer.setClearColor(0x000000, 0)
}
