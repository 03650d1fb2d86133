// The settings the display's start reads one by one before the scene exists; each falls back to
// its default, with a warning, when it cannot be read.
import { getSetting } from '../api/core'
import { detectWebGpuSupport } from '../scene'
import type { CameraSettings } from '../scene/orbitMath'
import { CAMERA_KEYS, parseCameraSettings, parsePageScale, parsePixelRatio, parseRenderMode } from './settings'

/** The stored page scale; 1 when it cannot be read (`failure` starts the warning). */
export async function storedPageScale(failure: string): Promise<number> {
  try {
    return parsePageScale(await getSetting('page_scale'))
  } catch (error) {
    console.warn(failure, error)
    return 1
  }
}

export async function getCameraSettings(): Promise<CameraSettings> {
  const values: (string | null)[] = []
  try {
    for (const key of CAMERA_KEYS) values.push(await getSetting(key))
  } catch (error) {
    console.warn('[getCameraSettings] 读取设置失败，使用默认值:', error)
  }
  return parseCameraSettings(values)
}

export async function preferredRenderMode(): Promise<'gpu' | 'webgl'> {
  let mode: 'gpu' | 'webgl'
  try {
    mode = parseRenderMode(await getSetting('render_mode'))
  } catch (error) {
    console.warn('[gpu_mode] 读取渲染模式失败，默认尝试 GPU 模式:', error)
    return 'gpu'
  }
  if (mode === 'webgl') return mode
  const probe = await detectWebGpuSupport()
  if (probe.supported) return 'gpu'
  console.warn('[gpu_mode] 当前设备不支持 GPU 模式，已自动切换为 WebGL:', probe.reason)
  return 'webgl'
}

export async function pixelRatio(): Promise<number> {
  try {
    return parsePixelRatio(await getSetting('render_pixel_ratio'))
  } catch (error) {
    console.warn('[gpu_mode] 读取渲染像素比失败，使用默认 1:', error)
    return 1
  }
}
