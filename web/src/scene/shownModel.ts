// What a scene shows, as both backends record it, and the step that makes a loaded model the shown one.
import type { Object3D } from 'three'
import { markRaw, shallowRef, type ShallowRef } from 'vue'
import type { AssetType } from './displayScene'
import type { ModelLoader } from './useModelLoader'

export interface ShownHolders {
  currentModel: ShallowRef<Object3D | null>
  currentModelPath: ShallowRef<string | null>
  currentAssetType: ShallowRef<AssetType>
}

export function createShownHolders(): ShownHolders {
  return { currentModel: shallowRef(null), currentModelPath: shallowRef(null), currentAssetType: shallowRef('none') }
}

// The loader keeps the shown model's file out of its cache trimming.
export function showLoadedModel(shown: ShownHolders, models: ModelLoader, model: Object3D, path: string): void {
  model.visible = true
  shown.currentModel.value = markRaw(model)
  shown.currentModelPath.value = path || null
  shown.currentAssetType.value = 'model'
  models.setActivePath(path)
  models.trimCache({ protectedModels: [model] })
}
