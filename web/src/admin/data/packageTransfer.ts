// Whole-package backup and restore: the dialogs and commands behind the data page's two buttons.
import { exitApplication } from '../../api/core'
import { exportFullPackageCmd, importFullPackageCmd } from '../../api/importExport'
import { openDialog, saveDialog } from '../../bridge'
import { alertBox, confirmWarning, showFailure, showSuccess } from '../../shared/feedback'

export const EXPORT_FILTERS = [
  { name: 'PVQPackage', extensions: ['pvqp'] },
  { name: 'ZIP', extensions: ['zip'] },
]

export const IMPORT_FILTERS = [
  { name: 'PVQPackage', extensions: ['pvqp', 'zip'] },
  { name: 'All Files', extensions: ['*'] },
]

export const IMPORT_CONFIRM_TITLE = '确认导入完整包'
export const IMPORT_CONFIRM_MESSAGE =
  '导入完整包会在下次启动时直接覆盖当前 sitepack 和数据库，但页面缩放比等设备本机参数会自动保留。导入准备完成后程序会关闭，需重新启动应用。是否继续？'
export const IMPORT_READY_FALLBACK = '导入包已就绪，程序将关闭，请重新启动以完成恢复。'

/** "pvq-package-" + the UTC date as YYYY-MM-DD + ".pvqp". */
export function defaultPackageName(now: Date): string {
  return `pvq-package-${now.toISOString().slice(0, 10)}.pvqp`
}

function isNonEmpty(answer: unknown): boolean {
  if (answer === null || answer === undefined || answer === '' || answer === false) return false
  if (typeof answer === 'object') return Object.keys(answer as object).length > 0
  return true
}

/** Export: save dialog, then the command. Resolves when the action is over, whatever its outcome. */
export async function exportFullPackage(now: Date = new Date()): Promise<void> {
  try {
    const outputPath = await saveDialog({ filters: EXPORT_FILTERS, defaultPath: defaultPackageName(now) })
    if (!outputPath) return
    const answer = await exportFullPackageCmd(outputPath)
    if (isNonEmpty(answer)) showSuccess('完整包导出成功')
  } catch (error) {
    showFailure('导出失败: ', error)
  }
}

/** Import: confirmation, open dialog, staging, the ready notice and the program's exit. */
export async function importFullPackage(): Promise<void> {
  try {
    if (!(await confirmWarning(IMPORT_CONFIRM_MESSAGE, IMPORT_CONFIRM_TITLE))) return
    const picked = await openDialog({ filters: IMPORT_FILTERS, multiple: false })
    const packagePath = Array.isArray(picked) ? picked[0] : picked
    if (!packagePath) return
    const answer = await importFullPackageCmd(packagePath)
    if (!isNonEmpty(answer)) return
    const message = typeof answer?.message === 'string' && answer.message ? answer.message : IMPORT_READY_FALLBACK
    const closeNow = await alertBox(message, '导入包已就绪', { type: 'success', confirmButtonText: '关闭程序' })
    if (!closeNow) return
    await exitApplication()
  } catch (error) {
    showFailure('导入失败: ', error)
  }
}
