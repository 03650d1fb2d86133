// Token types and the small scanning helpers the HTML and CSS scans share.

export type TokenName =
  | 'comment'
  | 'tag'
  | 'selector'
  | 'keyword'
  | 'attr-name'
  | 'property'
  | 'attr-value'
  | 'value'
  | 'function'
  | 'number'
  | 'color'
  | 'punctuation'
  | 'placeholder'

/** A token over [from, to) of the text. A `value` range encloses the value tokens inside it. */
export interface TokenRange {
  from: number
  to: number
  name: TokenName
}

const BLANK = /\s/
export const isBlank = (c: string | undefined) =>
  c !== undefined && (c === ' ' || c === '\n' || c === '\t' || c === '\r' || c === '\f' || c === '\v' || (c > '~' && BLANK.test(c)))
export const isLetter = (c: string | undefined) => c !== undefined && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
export const isWordOrDash = (c: string) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c === '_' || c === '-'
// Where `.` of a regular expression stops: a line holding one of these matches no line rule.
export const NOT_DOT = /[\r\u2028\u2029]/

export class Tokens {
  readonly list: TokenRange[] = []
  add(from: number, to: number, name: TokenName): void {
    if (to > from) this.list.push({ from, to, name })
  }
}

/**
 * The next index of `needle` at or after `from`, remembered: when a search found nothing, nothing
 * lies after any later start either, so repeated misses cost nothing.
 */
export function nextFinder(text: string, needle: string) {
  let found = -2
  return (from: number): number => {
    if (found === -1) return -1
    if (found < from) found = text.indexOf(needle, from)
    return found
  }
}
