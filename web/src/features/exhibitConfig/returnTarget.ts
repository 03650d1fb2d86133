// Where the configuration page and the display page's editor go back to. A return into the
// editor would bounce the operator between the two pages; "//host" would leave the page's origin.

/** The `returnTo` query value when it is a usable in-page path, else null. */
export function usableReturnTo(value: unknown): string | null {
  if (typeof value !== 'string' || !value.startsWith('/') || value.startsWith('//')) return null
  if (value.startsWith('/main') && value.includes('editor=1')) return null
  return value
}

export const configPageReturnTarget = (returnTo: unknown): string => usableReturnTo(returnTo) ?? '/admin'

export function editorReturnRoute(returnTo: unknown, lockedId: number | null): string {
  return usableReturnTo(returnTo) ?? (lockedId !== null ? `/exhibit-config/${lockedId}` : '/admin')
}
