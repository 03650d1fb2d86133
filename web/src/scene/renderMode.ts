// The stored render mode and the WebGPU probe, used before any scene exists.

export type PreferredRenderMode = 'gpu' | 'webgl'
export type ActiveRenderMode = 'webgpu' | 'webgl'
export type WebGpuStatus = 'unknown' | 'supported' | 'unsupported'

export interface WebGpuProbe {
  supported: boolean
  reason: string
}

export const NO_WEBGPU_API = '当前运行环境未提供 WebGPU 接口'
export const NO_WEBGPU_ADAPTER = '当前设备未返回可用 GPU 适配器'
export const WEBGPU_ADAPTER_FAILED = 'WebGPU 适配器初始化失败'

export function normalizeRenderMode(value: unknown, fallback: PreferredRenderMode = 'gpu'): PreferredRenderMode {
  const text = String(value ?? '')
    .trim()
    .toLowerCase()
  if (text === 'webgl' || text === 'legacy') return 'webgl'
  if (text === 'gpu' || text === 'webgpu') return 'gpu'
  return fallback
}

interface GpuLike {
  requestAdapter?: () => Promise<unknown>
}

export async function probeWebGpu(nav: { gpu?: GpuLike } | undefined): Promise<WebGpuProbe> {
  const gpu = nav?.gpu
  if (!gpu || typeof gpu.requestAdapter !== 'function') return { supported: false, reason: NO_WEBGPU_API }
  try {
    const adapter = await gpu.requestAdapter()
    return adapter ? { supported: true, reason: '' } : { supported: false, reason: NO_WEBGPU_ADAPTER }
  } catch (error) {
    const message = error instanceof Error ? error.message : ''
    return { supported: false, reason: message || WEBGPU_ADAPTER_FAILED }
  }
}

let probe: Promise<WebGpuProbe> | null = null

// Computed once per page load and shared by every caller.
export function detectWebGpuSupport(): Promise<WebGpuProbe> {
  if (!probe) {
    const nav = typeof navigator === 'undefined' ? undefined : (navigator as unknown as { gpu?: GpuLike })
    probe = probeWebGpu(nav)
  }
  return probe
}
