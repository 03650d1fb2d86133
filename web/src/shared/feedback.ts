// The administration pages' way of reporting outcomes: one transient message per command,
// warning confirmations before destructive actions.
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

/** A fixed failure text without the error's own. */
export function showError(text: string): void {
  ElMessage.error(text)
}

/** Shows "<prefix><error text>", the prefix ending in ": ". */
export function showFailure(prefix: string, error: unknown): void {
  ElMessage.error(`${prefix}${errorText(error)}`)
}

function isBoxDismissal(error: unknown): boolean {
  return error === 'cancel' || error === 'close'
}

/** A warning confirmation; false when the operator cancels or closes it. */
export async function confirmWarning(
  message: string,
  title: string,
  buttons: { confirmButtonText?: string; cancelButtonText?: string } = {},
): Promise<boolean> {
  try {
    await ElMessageBox.confirm(message, title, { type: 'warning', confirmButtonText: '确定', cancelButtonText: '取消', ...buttons })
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
  options: {
    type?: 'success' | 'warning' | 'info' | 'error'
    confirmButtonText?: string
    /** Only for bodies the page builds itself, with every outside text escaped. */
    dangerouslyUseHTMLString?: boolean
  } = {},
): Promise<boolean> {
  try {
    await ElMessageBox.alert(message, title, options)
    return true
  } catch (error) {
    if (isBoxDismissal(error)) return false
    throw error
  }
}

/**
 * A text prompt; the entered text, or null when the operator cancels or closes it. The
 * `inputValidator` answers true to accept a value, else the message shown under the input.
 */
export async function promptText(
  message: string,
  title: string,
  options: {
    confirmButtonText?: string
    cancelButtonText?: string
    inputPlaceholder?: string
    inputValue?: string
    inputValidator?: (value: string) => boolean | string
  } = {},
): Promise<string | null> {
  try {
    const answer = (await ElMessageBox.prompt(message, title, options)) as { value?: unknown }
    return String(answer?.value ?? '')
  } catch (error) {
    if (isBoxDismissal(error)) return null
    throw error
  }
}
