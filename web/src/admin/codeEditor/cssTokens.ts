// CSS tokens, line by line outside comments: rule starts, at-rules and declarations with the
// colours, numbers and function names inside their values.
import { isBlank, isWordOrDash, nextFinder, NOT_DOT, Tokens, type TokenName, type TokenRange } from './tokenScan'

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

export function cssTokens(text: string): TokenRange[] {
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
