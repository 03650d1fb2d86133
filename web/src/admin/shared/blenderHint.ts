// The one-time hint after Blender opened a model: shown once per installation, shared by the
// asset library and the configuration editor through one local-storage key.
import { alertBox } from '../../shared/feedback'

export const BLENDER_HINT_KEY = 'asset-library-blender-addon-hint-shown'
export const BLENDER_HINT_TEXT =
  '如需在 Blender 里同步回 GLB 模型，请先到“系统设置 > Blender 工具”点击“安装插件”。安装完成后，再去 Blender 的“编辑 > 偏好设置 > 插件”里手动勾选启用。'

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

/** Shows the add-on hint unless it was shown before; the key is set however the box is closed. */
export async function showBlenderAddonHintOnce(): Promise<void> {
  const store = storage()
  if (store?.getItem(BLENDER_HINT_KEY)) return
  try {
    await alertBox(BLENDER_HINT_TEXT, 'Blender 插件', { confirmButtonText: '知道了' })
  } finally {
    store?.setItem(BLENDER_HINT_KEY, '1')
  }
}
