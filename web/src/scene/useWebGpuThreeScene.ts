// The WebGPU display scene. Until its pipeline lands this factory yields a scene whose init
// rejects the way a device without a WebGPU backend does, so the adaptive scene takes WebGL.
import { shallowRef, type ShallowRef } from 'vue'
import type { Object3D } from 'three'
import type { CameraSettings } from './orbitMath'
import type { RenderQuality } from './renderQuality'
import type { AssetType } from './useThreeScene'

export interface WebGpuSceneOptions {
  renderQuality?: RenderQuality
  renderPixelRatio?: unknown
  showEnvironmentBackground?: boolean
  cameraSettings?: Partial<CameraSettings> | null
}

export const WEBGPU_BACKEND_UNAVAILABLE = 'WebGPU backend unavailable'

export function useWebGpuThreeScene(_canvasRef: { value: HTMLCanvasElement | null }, _options: WebGpuSceneOptions = {}) {
  const currentModel: ShallowRef<Object3D | null> = shallowRef(null)
  const currentModelPath: ShallowRef<string | null> = shallowRef(null)
  const currentAssetType: ShallowRef<AssetType> = shallowRef('none')
  return {
    init: async (_path?: string): Promise<never> => {
      throw new Error(WEBGPU_BACKEND_UNAVAILABLE)
    },
    dispose: () => {
      currentAssetType.value = 'none'
    },
    currentModel,
    currentModelPath,
    currentAssetType,
  }
}
