// Render diagnostics: the frame-rate estimate, a sample of the renderer's counters and the WebGPU
// adapter probe, all as the texts the panel shows.
export interface RenderDiagnostics {
  activeMode: string
  webGpuStatus: string
  fallbackText: string
  adapterSummary: string
  fpsText: string
  frameMsText: string
  canvasSize: string
  pixelRatioText: string
  backendLabel: string
  drawCallsText: string
  memoryText: string
  webglRenderer: string
  lastError: string
}

export const initialDiagnostics = (): RenderDiagnostics => ({
  activeMode: 'unknown',
  webGpuStatus: 'unknown',
  fallbackText: '未知',
  adapterSummary: '等待检测',
  fpsText: '0.0',
  frameMsText: '0.0 ms',
  canvasSize: '0 x 0',
  pixelRatioText: '0.00',
  backendLabel: '-',
  drawCallsText: '-',
  memoryText: '-',
  webglRenderer: '',
  lastError: '',
})

/** Smoothed frames per second: 1/dt at first, then 84 % old and 16 % new. */
export function nextFps(previous: number, dt: number): number {
  if (!(dt > 0)) return previous
  return previous > 0 ? 0.84 * previous + 0.16 * (1 / dt) : 1 / dt
}

interface RendererLike {
  backend?: { isWebGPUBackend?: boolean; constructor?: { name?: string } }
  isWebGLRenderer?: boolean
  isWebGPURenderer?: boolean
  constructor?: { name?: string }
  getPixelRatio?: () => number
  domElement?: { width?: number; height?: number }
  info?: { render?: Record<string, number | undefined>; memory?: Record<string, number | undefined> }
  getContext?: () => unknown
}

export interface SceneLike {
  activeMode?: string
  webGpuStatus?: string
  lastWebGpuError?: unknown
}

const className = (v: { constructor?: { name?: string } } | undefined) =>
  v?.constructor?.name && v.constructor.name !== 'Object' ? v.constructor.name : ''

function webglNames(renderer: RendererLike): string {
  try {
    const gl = renderer.getContext?.() as WebGLRenderingContext | null | undefined
    if (!gl || typeof gl.getParameter !== 'function') return ''
    const ext = gl.getExtension('WEBGL_debug_renderer_info') as { UNMASKED_VENDOR_WEBGL: number; UNMASKED_RENDERER_WEBGL: number } | null
    const vendor = String(gl.getParameter(ext ? ext.UNMASKED_VENDOR_WEBGL : gl.VENDOR) ?? '').trim()
    const name = String(gl.getParameter(ext ? ext.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '').trim()
    return [vendor, name].filter(Boolean).join(' / ')
  } catch {
    return ''
  }
}

/** One sample of the renderer, written into the diagnostics. */
export function sampleRenderer(d: RenderDiagnostics, renderer: RendererLike | null | undefined, scene: SceneLike | null | undefined): void {
  const type = !renderer
    ? 'unknown'
    : renderer.backend?.isWebGPUBackend || renderer.isWebGPURenderer
      ? 'webgpu'
      : renderer.isWebGLRenderer
        ? 'webgl'
        : className(renderer) || 'unknown'
  const label = className(renderer?.backend) || className(renderer ?? undefined)
  const ratio = Number(renderer?.getPixelRatio?.() ?? 0) || 0
  const canvas = renderer?.domElement
  const render = renderer?.info?.render ?? {}
  const memory = renderer?.info?.memory
  const drawCalls = render.drawCalls ?? render.calls
  d.activeMode = scene?.activeMode || type || 'unknown'
  d.webGpuStatus = scene?.webGpuStatus || 'unknown'
  d.pixelRatioText = ratio.toFixed(2)
  d.backendLabel = label || '-'
  d.canvasSize = `${canvas?.width ?? 0} x ${canvas?.height ?? 0}`
  d.drawCallsText = typeof drawCalls === 'number' ? String(drawCalls) : '-'
  d.memoryText =
    memory && (memory.geometries !== undefined || memory.textures !== undefined) ? `${memory.geometries ?? 0} / ${memory.textures ?? 0}` : '-'
  d.webglRenderer = type === 'webgl' && renderer ? webglNames(renderer) : ''
  const error = scene?.lastWebGpuError as { message?: unknown } | string | null | undefined
  d.lastError = (typeof error === 'string' ? error : typeof error?.message === 'string' ? error.message : '').trim()
}

export interface AdapterProbe {
  supported: boolean
  reason: string
  summary: string
  fallback: boolean | null
}

interface GpuLike {
  requestAdapter?: () => Promise<unknown>
}

type Info = Partial<Record<'vendor' | 'architecture' | 'description' | 'device', unknown>>

export async function probeAdapter(gpu: GpuLike | undefined): Promise<AdapterProbe> {
  if (!gpu || typeof gpu.requestAdapter !== 'function') {
    return { supported: false, reason: '当前运行环境未提供 WebGPU 接口', summary: '未检测到 WebGPU', fallback: null }
  }
  try {
    const adapter = (await gpu.requestAdapter()) as { info?: Info; requestAdapterInfo?: () => Promise<Info>; isFallbackAdapter?: unknown } | null
    if (!adapter) return { supported: false, reason: '当前设备未返回可用 GPU 适配器', summary: '未拿到 GPU 适配器', fallback: null }
    let info: Info | null = adapter.info ?? null
    if (!info && typeof adapter.requestAdapterInfo === 'function') info = await adapter.requestAdapterInfo().catch(() => null)
    const parts = (['vendor', 'architecture', 'description', 'device'] as const)
      .map((k) => (typeof info?.[k] === 'string' ? (info[k] as string).trim() : ''))
      .filter(Boolean)
    return {
      supported: true,
      reason: '',
      summary: parts.length ? parts.join(' / ') : '适配器信息未公开',
      fallback: typeof adapter.isFallbackAdapter === 'boolean' ? adapter.isFallbackAdapter : null,
    }
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : ''
    return { supported: false, reason: message || '读取 GPU 适配器信息失败', summary: '读取 GPU 适配器信息失败', fallback: null }
  }
}

export function applyProbe(d: RenderDiagnostics, probe: AdapterProbe): void {
  d.adapterSummary = probe.summary || '未检测到 WebGPU'
  d.fallbackText = probe.fallback === true ? '是' : probe.fallback === false ? '否' : probe.supported ? '未知' : '未启用'
  if (!d.lastError && probe.reason && d.webGpuStatus === 'unsupported') d.lastError = probe.reason
}
