// A stand-in for the pages' feedback helpers that records every message and confirmation.
// Use it as: vi.mock('<path>/shared/feedback', async (real) => (await import('<path>/support/fakeFeedback')).fakeFeedbackModule(real))
import type * as Feedback from '../../src/shared/feedback'

export const feedback = {
  /** "success:<text>" or "error:<prefix><error text>", in order. */
  messages: [] as string[],
  /** Each confirmation's arguments. */
  confirms: [] as unknown[][],
  /** The answer of the next confirmations. */
  confirmAnswer: true,
  reset() {
    feedback.messages = []
    feedback.confirms = []
    feedback.confirmAnswer = true
  },
}

export async function fakeFeedbackModule(importOriginal: () => Promise<unknown>): Promise<typeof Feedback> {
  const real = (await importOriginal()) as typeof Feedback
  return {
    ...real,
    showSuccess: (text: string) => void feedback.messages.push(`success:${text}`),
    showFailure: (prefix: string, error: unknown) => void feedback.messages.push(`error:${prefix}${real.errorText(error)}`),
    confirmWarning: async (...args: unknown[]) => {
      feedback.confirms.push(args)
      return feedback.confirmAnswer
    },
  }
}
