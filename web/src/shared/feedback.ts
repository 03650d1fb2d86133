// The administration pages' way of reporting outcomes: one transient message per command,
// warning confirmations before destructive actions.
import type { VNode } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'

/** The error's message, else its text, else "未知错误". */
export function errorText(error: unknown): string {
  if (error !== null && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message
    if (typeof message === 'string' && message) return message
  }
  if (error === null || error === undefined) return '未知错误'
  let text = ''
  try {
    text = String(error)
  } catch {
    text = ''
  }
  return text || '未知错误'
}

export function showSuccess(text: string): void {
  ElMessage.success(text)
}

export function showInfo(text: string): void {
  ElMessage.info(text)
}

export function showWarning(text: string): void {
  ElMessage.warning(text)
}

/** Shows "<prefix><error text>", the prefix ending in ": ". */
export function showFailure(prefix: string, error: unknown): void {
  ElMessage.error(`${prefix}${errorText(error)}`)
}

function isBoxDismissal(error: unknown): boolean {
  return error === 'cancel' || error === 'close'
}

/** A warning confirmation; false when the operator cancels or closes it. */
export async function confirmWarning(message: string | VNode, title: string): Promise<boolean> {
  try {
    await ElMessageBox.confirm(message, title, { type: 'warning', confirmButtonText: '确定', cancelButtonText: '取消' })
    return true
  } catch (error) {
    if (isBoxDismissal(error)) return false
    throw error
  }
}

/** An alert with one button; true when that button was pressed, false when closed otherwise. */
export async function alertBox(
  message: string,
  title: string,
  options: { type?: 'success' | 'warning' | 'info' | 'error'; confirmButtonText?: string } = {},
): Promise<boolean> {
  try {
    await ElMessageBox.alert(message, title, options)
    return true
  } catch (error) {
    if (isBoxDismissal(error)) return false
    throw error
  }
}
