import { describe, expect, it } from 'vitest'
import { EditorState } from '@codemirror/state'
import { tabAsSpaces } from '../../src/admin/codeEditor/editorSetup'
import { escapeCode, highlightRanges, highlightToHtml } from '../../src/admin/codeEditor/highlight'
import { EDITOR_FALLBACK_CSS, EDITOR_FALLBACK_HTML, panelPreview } from '../../src/admin/codeEditor/preview'

/** Tokens as "name:text" in order, for reading the cases at a glance. */
function tokens(text: string, language: 'html' | 'css'): string[] {
  return highlightRanges(text, language).map((r) => `${r.name}:${text.slice(r.from, r.to)}`)
}

describe('HTML tokens', () => {
  it.each([
    [
      '<div class="a">x</div>',
      [
        'punctuation:<',
        'tag:div',
        'attr-name:class',
        'punctuation:=',
        'attr-value:"a"',
        'punctuation:>',
        'punctuation:<',
        'punctuation:/',
        'tag:div',
        'punctuation:>',
      ],
    ],
    ['<!-- one\ntwo\nthree -->', ['comment:<!-- one\ntwo\nthree -->']],
    ['<a href="x', []],
    ['a < b and <1>', []],
    ['<a title="x>y">', ['punctuation:<', 'tag:a', 'attr-name:title', 'punctuation:=', 'attr-value:"x>']],
    [`<a href='x"y'>`, ['punctuation:<', 'tag:a', 'attr-name:href', 'punctuation:=', `attr-value:'x"y'`, 'punctuation:>']],
    ['<br/>', ['punctuation:<', 'tag:br', 'punctuation:/>']],
    ['<a / b>', ['punctuation:<', 'tag:a', 'attr-name:b', 'punctuation:>']],
    ['<input disabled = yes >', ['punctuation:<', 'tag:input', 'attr-name:disabled', 'punctuation:=', 'attr-value:yes', 'punctuation:>']],
    ['<a =x>', ['punctuation:<', 'tag:a', 'punctuation:=', 'attr-name:x', 'punctuation:>']],
    ['<!-- open <b>', ['punctuation:<', 'tag:b', 'punctuation:>']],
  ])('%j', (text, expected) => {
    expect(tokens(text, 'html')).toEqual(expected)
  })
})

describe('CSS tokens', () => {
  it.each([
    ['color: #fff;', []],
    ['.a {\n  color: #fff;\n}', ['selector:.a', 'punctuation: {', 'property:color', 'punctuation:: ', 'value:#fff', 'color:#fff', 'punctuation:}']],
    [
      ".a {\n  font-family: 'Noto Sans', serif;\n}",
      ['selector:.a', 'punctuation: {', 'property:font-family', 'punctuation:: ', "value:'Noto Sans', serif", 'punctuation:}'],
    ],
    ['.a {\n  width: 50%;\n}', ['selector:.a', 'punctuation: {', 'property:width', 'punctuation:: ', 'value:50%', 'number:50', 'punctuation:}']],
    [
      '.a {\n  width: calc(50%+2px) ;\n}',
      [
        'selector:.a',
        'punctuation: {',
        'property:width',
        'punctuation:: ',
        'value:calc(50%+2px)',
        'function:calc',
        'number:50',
        'number:2px',
        'punctuation:}',
      ],
    ],
    ['.a { x: #abcdef12 1.5rem }', ['punctuation:{', 'punctuation:}']],
    [
      '.a {\n  x: #abcdef12 -1.5rem rgba(0, 0, 0, 0.5);\n}',
      [
        'selector:.a',
        'punctuation: {',
        'property:x',
        'punctuation:: ',
        'value:#abcdef12 -1.5rem rgba(0, 0, 0, 0.5)',
        'color:#abcdef12',
        'number:1.5rem',
        'function:rgba',
        'number:0',
        'number:0',
        'number:0',
        'number:0.5',
        'punctuation:}',
      ],
    ],
    ['/* a\n b { */\n.x {\n}', ['comment:/* a\n b { */', 'selector:.x', 'punctuation: {', 'punctuation:}']],
    ['@media (min-width: 600px) {', ['selector:@media (min-width: 600px)', 'punctuation: {']],
    ['@import url(a.css);', ['keyword:@import', 'function:url']],
    ['}\n}\na: 1px;', ['punctuation:}', 'punctuation:}']],
    ['/* never closed\n.a {', ['selector:.a', 'punctuation: {']],
  ])('%j', (text, expected) => {
    expect(tokens(text, 'css')).toEqual(expected)
  })

  it('carries the brace depth over comments and lines', () => {
    expect(tokens('.a {\n/* c */\n  top: 0;\n}', 'css')).toContain('property:top')
  })
})

describe('HTML rendering', () => {
  it.each([
    ['', '<span class="token placeholder">&nbsp;</span>'],
    [`a & 'b'`, 'a &amp; &#39;b&#39;'],
    [
      '<b id="1">',
      '<span class="token punctuation">&lt;</span><span class="token tag">b</span> <span class="token attr-name">id</span><span class="token punctuation">=</span><span class="token attr-value">&quot;1&quot;</span><span class="token punctuation">&gt;</span>',
    ],
  ])('%j (html)', (text, expected) => {
    expect(highlightToHtml(text, 'html')).toBe(expected)
  })

  it('wraps the value tokens in the value span and keeps single quotes', () => {
    expect(highlightToHtml(".a {\n  b: 'x' #fff;\n}", 'css')).toBe(
      '<span class="token selector">.a</span><span class="token punctuation"> {</span>\n' +
        '  <span class="token property">b</span><span class="token punctuation">: </span>' +
        '<span class="token value">&#39;x&#39; <span class="token color">#fff</span></span>;\n' +
        '<span class="token punctuation">}</span>',
    )
  })

  it('escapes the five characters', () => {
    expect(escapeCode(`&<>"'`)).toBe('&amp;&lt;&gt;&quot;&#39;')
  })

  // A quadratic scan of these 200 KB texts would run for minutes, far past the test's time limit.
  it.each([
    ['<a '.repeat(70_000), 'html', 0],
    ['<!--'.repeat(50_000), 'html', 0],
    ['/*'.repeat(100_000), 'css', 33_333],
    ['.a {\n  b: ' + ' x'.repeat(100_000) + ';\n}', 'css', 6],
  ] as const)('handles a long unclosed text %#', (text, language, count) => {
    expect(highlightRanges(text, language).length).toBe(count)
  })
})

describe('editor and panel rules', () => {
  it.each([
    ['with a selection', 'abcdef', 1, 3, 'a  def', 3],
    ['at the caret', 'abc', 1, 1, 'a  bc', 3],
  ])('Tab %s', (_name, doc, anchor, head, text, caret) => {
    const state = EditorState.create({ doc, selection: { anchor, head } })
    const next = state.update(tabAsSpaces(state)).state
    expect(next.doc.toString()).toBe(text)
    expect(next.selection.main.empty).toBe(true)
    expect(next.selection.main.head).toBe(caret)
  })

  it.each([
    ['', '', EDITOR_FALLBACK_HTML, EDITOR_FALLBACK_CSS],
    [' ', 'p{}', EDITOR_FALLBACK_HTML, `p{}\n${EDITOR_FALLBACK_CSS}`],
    ['<p>x</p>', ' ', '<p>x</p>', EDITOR_FALLBACK_CSS],
    [' <p>x</p> ', ' p{} ', '<p>x</p>', 'p{}'],
  ])('preview of %j / %j', (html, css, shownHtml, shownCss) => {
    expect(panelPreview({ html, css, fallbackHtml: EDITOR_FALLBACK_HTML, fallbackCss: EDITOR_FALLBACK_CSS })).toEqual({
      html: shownHtml,
      css: shownCss,
    })
  })
})
