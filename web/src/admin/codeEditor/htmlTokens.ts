// HTML tokens: comments and tags with their attributes, found by a linear scan.
import { isBlank, isLetter, nextFinder, Tokens, type TokenRange } from './tokenScan'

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
export function htmlTokens(text: string): TokenRange[] {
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
