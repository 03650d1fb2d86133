// The CodeMirror pieces of the code editor: our own token ranges as marks, Tab as two spaces,
// the font and colours of the highlighted text. No language package: the highlighter is ours.
import { EditorState, StateField, type Extension, type TransactionSpec } from '@codemirror/state'
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view'
import { highlightRanges, PLAIN_TEXT_COLOR, TOKEN_COLORS, type CodeLanguage, type TokenName } from './highlight'

export const CODE_FONT_STACK = '"Cascadia Mono", "Consolas", "Monaco", "PingFang SC", "Microsoft YaHei UI", "Microsoft YaHei", monospace'

const marks = new Map<string, Decoration>()
function markOf(name: TokenName): Decoration {
  let mark = marks.get(name)
  if (!mark) marks.set(name, (mark = Decoration.mark({ class: `token ${name}` })))
  return mark
}

function tokenMarks(state: EditorState, language: CodeLanguage): DecorationSet {
  const ranges = highlightRanges(state.doc.toString(), language)
  return Decoration.set(
    ranges.map((r) => markOf(r.name).range(r.from, r.to)),
    true,
  )
}

/** Marks of class "token <name>" over the whole text, recomputed on every change. */
export function tokenHighlighting(language: CodeLanguage): Extension {
  return StateField.define<DecorationSet>({
    create: (state) => tokenMarks(state, language),
    update: (value, tr) => (tr.docChanged ? tokenMarks(tr.state, language) : value),
    provide: (field) => EditorView.decorations.from(field),
  })
}

/** Tab keeps the focus: the selection becomes two spaces and the caret stands after them. */
export function tabAsSpaces(state: EditorState): TransactionSpec {
  return { ...state.replaceSelection('  '), scrollIntoView: true, userEvent: 'input' }
}

const tokenColors = Object.fromEntries(Object.entries(TOKEN_COLORS).map(([name, color]) => [`.token.${name}`, { color }]))

export const codeTheme = EditorView.theme({
  '&': { minHeight: '320px', height: '100%', color: PLAIN_TEXT_COLOR, backgroundColor: 'transparent', fontSize: '14px' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': {
    fontFamily: CODE_FONT_STACK,
    lineHeight: '22px',
    overflow: 'auto',
  },
  '.cm-content': {
    padding: '18px 0',
    caretColor: PLAIN_TEXT_COLOR,
    letterSpacing: '0',
    wordSpacing: '0',
    fontKerning: 'none',
    fontVariantLigatures: 'none',
    tabSize: '2',
    whiteSpace: 'pre',
  },
  '.cm-line': { padding: '0 20px' },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: PLAIN_TEXT_COLOR },
  '.cm-content ::selection, .cm-selectionBackground': { backgroundColor: 'rgba(59, 130, 246, 0.22)' },
  '.cm-placeholder': { color: '#94a3b8' },
  ...tokenColors,
})

/** What every instance shares besides the text, the language and the placeholder. */
export const editorBasics: Extension = [
  codeTheme,
  EditorState.tabSize.of(2),
  // Typed text is code: no spelling marks, no capitals or corrections from the input method.
  EditorView.contentAttributes.of({ spellcheck: 'false', autocorrect: 'off', autocapitalize: 'off', autocomplete: 'off' }),
]
