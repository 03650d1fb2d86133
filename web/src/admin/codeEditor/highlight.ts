// The small HTML and CSS highlighter of the tagline editor: token ranges over the raw text (the
// editor turns them into marks) and an escaped HTML rendering of the same tokens. It only
// colours; the text is never changed. Hand-written scans rather than one big regular expression:
// every scan is linear in the text, so an unclosed "<a" or "/*" in a long text stays cheap.

export type CodeLanguage = 'html' | 'css'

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

const BLANK = /\s/
const isBlank = (c: string | undefined) =>
  c !== undefined && (c === ' ' || c === '\n' || c === '\t' || c === '\r' || c === '\f' || c === '\v' || (c > '~' && BLANK.test(c)))
const isLetter = (c: string | undefined) => c !== undefined && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
const isWordOrDash = (c: string) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c === '_' || c === '-'
// Where `.` of a regular expression stops: a line holding one of these matches no line rule.
const NOT_DOT = /[\r\u2028\u2029]/

class Tokens {
  readonly list: TokenRange[] = []
  add(from: number, to: number, name: TokenName): void {
    if (to > from) this.list.push({ from, to, name })
  }
}

/**
 * The next index of `needle` at or after `from`, remembered: when a search found nothing, nothing
 * lies after any later start either, so repeated misses cost nothing.
 */
function nextFinder(text: string, needle: string) {
  let found = -2
  return (from: number): number => {
    if (found === -1) return -1
    if (found < from) found = text.indexOf(needle, from)
    return found
  }
}

// ---- HTML ----

function scanTag(text: string, start: number, end: number, out: Tokens): void {
  let i = start
  out.add(i, i + 1, 'punctuation')
  i++
  if (text[i] === '/') {
    out.add(i, i + 1, 'punctuation')
    i++
  }
  while (i < end && isBlank(text[i])) i++
  const nameStart = i
  while (i < end && !isBlank(text[i]) && text[i] !== '/' && text[i] !== '>') i++
  out.add(nameStart, i, 'tag')
  while (i < end) {
    const c = text[i]
    if (c === '/' && text[i + 1] === '>' && i + 1 < end) {
      out.add(i, i + 2, 'punctuation')
      i += 2
    } else if (c === '>' || c === '=') {
      out.add(i, i + 1, 'punctuation')
      i++
    } else if (isBlank(c) || c === '/') {
      // A "/" that does not close the tag is written as it is and passed over.
      i++
    } else {
      const attrStart = i
      while (i < end && !isBlank(text[i]) && text[i] !== '=' && text[i] !== '/' && text[i] !== '>') i++
      out.add(attrStart, i, 'attr-name')
      while (i < end && isBlank(text[i])) i++
      if (text[i] !== '=' || i >= end) continue
      out.add(i, i + 1, 'punctuation')
      i++
      while (i < end && isBlank(text[i])) i++
      const valueStart = i
      const quote = text[i]
      if (quote === '"' || quote === "'") {
        const close = text.indexOf(quote, i + 1)
        i = close === -1 || close >= end ? end : close + 1
      } else {
        while (i < end && !isBlank(text[i]) && text[i] !== '>') i++
      }
      out.add(valueStart, i, 'attr-value')
    }
  }
}

// Matches comments "<!--...-->" and tags "<", an optional "/", a letter, up to the first ">".
function htmlTokens(text: string): TokenRange[] {
  const out = new Tokens()
  const nextLt = nextFinder(text, '<')
  const nextGt = nextFinder(text, '>')
  const nextCommentEnd = nextFinder(text, '-->')
  let i = 0
  for (;;) {
    const lt = nextLt(i)
    if (lt === -1) break
    if (text.startsWith('<!--', lt)) {
      const close = nextCommentEnd(lt + 4)
      if (close !== -1) {
        out.add(lt, close + 3, 'comment')
        i = close + 3
        continue
      }
    }
    const letterAt = text[lt + 1] === '/' ? lt + 2 : lt + 1
    if (isLetter(text[letterAt])) {
      const gt = nextGt(letterAt)
      if (gt !== -1) {
        scanTag(text, lt, gt + 1, out)
        i = gt + 1
        continue
      }
    }
    i = lt + 1
  }
  return out.list
}

// ---- CSS ----

const COLOR_RE = /#[0-9a-fA-F]{3,8}/g
const NUMBER_RE = /\b(-?\d*\.?\d+(?:px|r?em|vh|vw|%|deg|s|ms)?)\b/g
const FUNCTION_RE = /\b(?:linear-gradient|radial-gradient|clamp|rgba|rgb|url|calc|var|blur|saturate)\b/g

/** Keeps the ranges of `found` (sorted) that overlap none of `taken` (sorted, disjoint). */
function outside(found: TokenRange[], taken: TokenRange[]): TokenRange[] {
  let p = 0
  return found.filter((r) => {
    while (p < taken.length && taken[p].to <= r.from) p++
    return p >= taken.length || taken[p].from >= r.to
  })
}

function matches(text: string, re: RegExp, name: TokenName): TokenRange[] {
  const list: TokenRange[] = []
  for (const m of text.matchAll(re)) {
    const from = m.index ?? 0
    if (m[0].length > 0) list.push({ from, to: from + m[0].length, name })
  }
  return list
}

const byStart = (a: TokenRange, b: TokenRange) => a.from - b.from

/** Colours first, then numbers outside colours, then function names outside both. */
function valueTokens(text: string, offset: number, out: Tokens): void {
  const colors = matches(text, COLOR_RE, 'color')
  const numbers = outside(matches(text, NUMBER_RE, 'number'), colors)
  const taken = [...colors, ...numbers].sort(byStart)
  const functions = outside(matches(text, FUNCTION_RE, 'function'), taken)
  for (const t of [...taken, ...functions].sort(byStart)) out.add(offset + t.from, offset + t.to, t.name)
}

const leadingBlanks = (line: string, from = 0) => {
  let i = from
  while (i < line.length && isBlank(line[i])) i++
  return i
}
const trailingBlanksStart = (line: string, from: number, to: number) => {
  let j = to
  while (j > from && isBlank(line[j - 1])) j--
  return j
}

/** "^(\s*)([\w-]+)(\s*:\s*)(.*?)(\s*;?\s*)$" as offsets, or null. */
function matchDeclaration(line: string) {
  const indent = leadingBlanks(line)
  let i = indent
  while (i < line.length && isWordOrDash(line[i])) i++
  const nameEnd = i
  if (nameEnd === indent) return null
  i = leadingBlanks(line, i)
  if (line[i] !== ':') return null
  const valueStart = leadingBlanks(line, i + 1)
  let valueEnd = trailingBlanksStart(line, valueStart, line.length)
  if (valueEnd > valueStart && line[valueEnd - 1] === ';') valueEnd = trailingBlanksStart(line, valueStart, valueEnd - 1)
  if (NOT_DOT.test(line.slice(valueStart, valueEnd))) return null
  return { indent, nameEnd, valueStart, valueEnd }
}

/** "^(\s*)(.*?)(\s*\{\s*)$" as offsets, or null. */
function matchRuleStart(line: string) {
  const indent = leadingBlanks(line)
  const end = trailingBlanksStart(line, indent, line.length)
  if (end === indent || line[end - 1] !== '{') return null
  const selectorEnd = trailingBlanksStart(line, indent, end - 1)
  if (NOT_DOT.test(line.slice(indent, selectorEnd))) return null
  return { indent, selectorEnd }
}

/** "^(\s*)(@[\w-]+)(.*)$" as offsets, or null. */
function matchAtRule(line: string) {
  const indent = leadingBlanks(line)
  if (line[indent] !== '@') return null
  let i = indent + 1
  while (i < line.length && isWordOrDash(line[i])) i++
  if (i === indent + 1 || NOT_DOT.test(line.slice(i))) return null
  return { indent, nameEnd: i }
}

function countOf(line: string, c: string): number {
  let n = 0
  for (let i = line.indexOf(c); i !== -1; i = line.indexOf(c, i + 1)) n++
  return n
}

function cssLine(line: string, offset: number, depth: number, out: Tokens): void {
  if (line.trim() === '') return
  const declaration = depth > 0 && !line.includes('{') ? matchDeclaration(line) : null
  if (declaration) {
    const { indent, nameEnd, valueStart, valueEnd } = declaration
    out.add(offset + indent, offset + nameEnd, 'property')
    out.add(offset + nameEnd, offset + valueStart, 'punctuation')
    out.add(offset + valueStart, offset + valueEnd, 'value')
    valueTokens(line.slice(valueStart, valueEnd), offset + valueStart, out)
    return
  }
  const rule = matchRuleStart(line)
  if (rule) {
    out.add(offset + rule.indent, offset + rule.selectorEnd, 'selector')
    out.add(offset + rule.selectorEnd, offset + line.length, 'punctuation')
    return
  }
  const at = matchAtRule(line)
  if (at) {
    out.add(offset + at.indent, offset + at.nameEnd, 'keyword')
    valueTokens(line.slice(at.nameEnd), offset + at.nameEnd, out)
    return
  }
  for (let i = 0; i < line.length; i++) if (line[i] === '{' || line[i] === '}') out.add(offset + i, offset + i + 1, 'punctuation')
}

function cssTokens(text: string): TokenRange[] {
  const out = new Tokens()
  const nextOpen = nextFinder(text, '/*')
  const nextClose = nextFinder(text, '*/')
  let depth = 0
  const lines = (from: number, to: number) => {
    let start = from
    while (start <= to) {
      let end = text.indexOf('\n', start)
      if (end === -1 || end > to) end = to
      const line = text.slice(start, end)
      cssLine(line, start, depth, out)
      depth = Math.max(0, depth + countOf(line, '{') - countOf(line, '}'))
      if (end === to) break
      start = end + 1
    }
  }
  let i = 0
  for (;;) {
    const open = nextOpen(i)
    const close = open === -1 ? -1 : nextClose(open + 2)
    if (close === -1) break
    if (open > i) lines(i, open)
    out.add(open, close + 2, 'comment')
    i = close + 2
  }
  if (i < text.length) lines(i, text.length)
  return out.list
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
