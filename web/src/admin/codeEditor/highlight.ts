// The small HTML and CSS highlighter of the tagline editor: token ranges over the raw text (the
// editor turns them into marks) and an escaped HTML rendering of the same tokens. It only
// colours; the text is never changed. Hand-written scans rather than one big regular expression:
// every scan is linear in the text, so an unclosed "<a" or "/*" in a long text stays cheap.

import { cssTokens } from './cssTokens'
import { htmlTokens } from './htmlTokens'
import type { TokenName, TokenRange } from './tokenScan'

export type { TokenName, TokenRange } from './tokenScan'

export type CodeLanguage = 'html' | 'css'

export const TOKEN_COLORS: Record<TokenName, string> = {
  comment: '#94a3b8',
  tag: '#7c3aed',
  selector: '#7c3aed',
  keyword: '#7c3aed',
  'attr-name': '#0f766e',
  property: '#0f766e',
  'attr-value': '#b45309',
  value: '#b45309',
  function: '#2563eb',
  number: '#2563eb',
  color: '#2563eb',
  punctuation: '#64748b',
  placeholder: 'transparent',
}

export const PLAIN_TEXT_COLOR = '#0f172a'

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeCode(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c])
}
/** Token ranges in text order; a `value` range comes before the tokens it encloses. */
export function highlightRanges(text: string, language: CodeLanguage | string): TokenRange[] {
  return language === 'css' ? cssTokens(text) : htmlTokens(text)
}

const span = (name: TokenName, inner: string) => `<span class="token ${name}">${inner}</span>`

/** The highlighted copy as HTML: every piece escaped, one span per token. */
export function highlightToHtml(text: string, language: CodeLanguage | string): string {
  let html = ''
  let at = 0
  let valueEnd = -1
  const plainTo = (to: number) => {
    if (to > at) html += escapeCode(text.slice(at, to))
    at = Math.max(at, to)
  }
  const closeValue = () => {
    plainTo(valueEnd)
    html += '</span>'
    valueEnd = -1
  }
  for (const r of highlightRanges(text, language)) {
    if (valueEnd >= 0 && r.from >= valueEnd) closeValue()
    plainTo(r.from)
    if (r.name === 'value') {
      html += '<span class="token value">'
      valueEnd = r.to
      continue
    }
    html += span(r.name, escapeCode(text.slice(r.from, r.to)))
    at = r.to
  }
  if (valueEnd >= 0) closeValue()
  plainTo(text.length)
  return html === '' ? span('placeholder', '&nbsp;') : html
}
