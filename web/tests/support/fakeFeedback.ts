// Stand-in for src/shared/feedback in page tests: records messages, confirmations and alerts as
// texts and answers boxes as told. Use with
//   vi.mock('../../src/shared/feedback', () => import('../support/fakeFeedback'))
import { vi } from 'vitest'

const real = await vi.importActual<typeof import('../../src/shared/feedback')>('../../src/shared/feedback')
export const errorText = real.errorText

export const feedback = {
  messages: [] as string[],
  confirms: [] as unknown[][],
  alerts: [] as unknown[][],
  prompts: [] as unknown[][],
  /** true confirms, false cancels, an Error is thrown. */
  confirmAnswer: true as boolean | Error,
  alertAnswer: true as boolean | Error,
  /** The text a prompt answers; null cancels. */
  promptAnswer: null as string | null,
  reset() {
    this.messages = []
    this.confirms = []
    this.alerts = []
    this.prompts = []
    this.confirmAnswer = true
    this.alertAnswer = true
    this.promptAnswer = null
  },
}

export function showSuccess(text: string): void {
  feedback.messages.push(`success:${text}`)
}

export function showError(text: string): void {
  feedback.messages.push(`error:${text}`)
}

export function showFailure(prefix: string, error: unknown): void {
  feedback.messages.push(`error:${prefix}${errorText(error)}`)
}

export async function confirmWarning(...args: unknown[]): Promise<boolean> {
  feedback.confirms.push(args)
  if (feedback.confirmAnswer instanceof Error) throw feedback.confirmAnswer
  return feedback.confirmAnswer
}

export async function alertBox(...args: unknown[]): Promise<boolean> {
  feedback.alerts.push(args)
  if (feedback.alertAnswer instanceof Error) throw feedback.alertAnswer
  return feedback.alertAnswer
}

export async function promptText(...args: unknown[]): Promise<string | null> {
  feedback.prompts.push(args)
  return feedback.promptAnswer
}
