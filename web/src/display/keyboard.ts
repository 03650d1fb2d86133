// The display page's keyboard rules, tried in order: the first rule whose keys match decides, and
// when its condition does not hold the press is ignored (its default action kept).

export type KeyAction = 'toggle-editor-panel' | 'refresh-preview' | 'toggle-pressure' | 'toggle-perf' | 'admin'

export interface KeyPress {
  key: string
  ctrlKey: boolean
  altKey: boolean
  shiftKey: boolean
}

export interface KeyContext {
  editorWithDraft: boolean
  editorMode: boolean
  /** The focus is in an input, text area, select or editable element. */
  typing: boolean
}

interface Rule {
  matches(e: KeyPress, key: string): boolean
  allowed(c: KeyContext): boolean
  action: KeyAction
}

const RULES: Rule[] = [
  { matches: (e, k) => e.ctrlKey && !e.altKey && k === 'h', allowed: (c) => c.editorWithDraft && !c.typing, action: 'toggle-editor-panel' },
  {
    matches: (e, k) => e.ctrlKey && !e.altKey && !e.shiftKey && k === 'r',
    allowed: (c) => c.editorWithDraft && !c.typing,
    action: 'refresh-preview',
  },
  { matches: (e, k) => e.ctrlKey && e.altKey && k === 'h', allowed: () => true, action: 'toggle-pressure' },
  { matches: (e, k) => e.ctrlKey && e.altKey && k === 'p', allowed: () => true, action: 'toggle-perf' },
  { matches: (e) => e.key === 'F4', allowed: (c) => !c.editorMode, action: 'admin' },
]

/** The action of a key press, or null when no rule takes effect. */
export function keyActionOf(e: KeyPress, context: KeyContext): KeyAction | null {
  const key = String(e.key ?? '').toLowerCase()
  const rule = RULES.find((r) => r.matches(e, key))
  return rule && rule.allowed(context) ? rule.action : null
}

export function isTypingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null
  if (!el || typeof el.tagName !== 'string') return false
  const tag = el.tagName.toLowerCase()
  return tag === 'input' || tag === 'textarea' || tag === 'select' || el.isContentEditable === true
}

export const ADMIN_HASH = '#/admin'
export const ADMIN_FALLBACK_MS = 80

/** Goes to the administration; when the router does not get there, the hash is set 80 ms later. */
export function goToAdmin(push: (path: string) => unknown, location: { hash: string }, schedule = setTimeout): void {
  try {
    const pending = push('/admin')
    if (pending && typeof (pending as Promise<unknown>).catch === 'function') {
      ;(pending as Promise<unknown>).catch((error) => console.warn('[gpu_mode] router.push(/admin) 失败，尝试 hash 跳转:', error))
    }
  } catch (error) {
    console.warn('[gpu_mode] router.push(/admin) 失败，尝试 hash 跳转:', error)
  }
  schedule(() => {
    if (location.hash !== ADMIN_HASH) location.hash = ADMIN_HASH
  }, ADMIN_FALLBACK_MS)
}
