// Tagline HTML comes from a setting any operator can edit: it is cleaned before it is drawn, so
// no script, frame, plugin or form element and no event handler or script URL reaches the page.
import DOMPurify from 'dompurify'

const FORBIDDEN_TAGS = ['script', 'iframe', 'object', 'embed', 'form', 'frame', 'frameset', 'base', 'meta', 'link']

export function sanitizeFragment(html: string): string {
  if (!html) return ''
  return DOMPurify.sanitize(html, {
    FORBID_TAGS: FORBIDDEN_TAGS,
    ALLOW_UNKNOWN_PROTOCOLS: false,
    ADD_ATTR: ['class', 'style'],
  }) as string
}
