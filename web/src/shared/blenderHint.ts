// The one-time Blender add-on hint: shown after the first successful opening in Blender, from the
// asset library or the exhibit configuration tabs, and never again once closed in any way.
import { alertBox } from './feedback'
import { escapeHtml } from './format'

export const BLENDER_HINT_KEY = 'asset-library-blender-addon-hint-shown'

const TITLE = 'Blender 插件'
const BUTTON = '知道了'
const INSTALL_LINE = '如需在 Blender 里同步回 GLB 模型，请先到“系统设置 > Blender 工具”点击“安装插件”。'
const ENABLE_LINE = '安装完成后，再去 Blender 的“编辑 > 偏好设置 > 插件”里手动勾选启用。'

export function blenderHintShown(): boolean {
  try {
    return !!localStorage.getItem(BLENDER_HINT_KEY)
  } catch {
    return false
  }
}

function markShown(): void {
  try {
    localStorage.setItem(BLENDER_HINT_KEY, '1')
  } catch {
    // Without storage the hint may come again next time; nothing else depends on it.
  }
}

async function once(show: () => Promise<unknown>): Promise<void> {
  if (blenderHintShown()) return
  try {
    await show()
  } catch {
    // However the alert ends, it counts as shown and is no failure of the Blender action.
  }
  markShown()
}

/** The asset library's form: two lines and, when known, the bundled add-on's path in a grey box. */
export function libraryHintHtml(addonPath?: string | null): string {
  const lines = [INSTALL_LINE, ENABLE_LINE].map((l) => `<p style="margin: 0 0 8px;">${escapeHtml(l)}</p>`)
  if (addonPath) {
    lines.push(
      `<div style="margin-top: 8px; padding: 8px 10px; background: var(--el-fill-color-light); border-radius: 6px; word-break: break-all;">内置插件资源：${escapeHtml(addonPath)}</div>`,
    )
  }
  return lines.join('')
}

export function showLibraryBlenderHint(addonPath?: string | null): Promise<void> {
  return once(() => alertBox(libraryHintHtml(addonPath), TITLE, { confirmButtonText: BUTTON, dangerouslyUseHTMLString: true }))
}

/** The configuration tabs' form: the same two lines as one plain text. */
export function showConfigBlenderHint(): Promise<void> {
  return once(() => alertBox(INSTALL_LINE + ENABLE_LINE, TITLE, { confirmButtonText: BUTTON }))
}
