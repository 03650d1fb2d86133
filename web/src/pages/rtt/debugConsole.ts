// The page debug console: eruda's script, shipped among the page's own static files and loaded
// only when asked for (script sources are limited to the page's own origin).
import erudaScriptUrl from 'eruda/eruda.js?url'

interface ErudaGlobal {
  init(options?: Record<string, unknown>): void
  show(): unknown
  hide(): unknown
}

export { erudaScriptUrl }

export function erudaGlobal(): ErudaGlobal | undefined {
  return (window as unknown as { eruda?: ErudaGlobal }).eruda
}

/** Adds the script element to the head; resolves when it has loaded, rejects with the error event. */
export function loadScript(src: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script')
    script.src = src
    script.onload = () => resolve()
    script.onerror = (event) => {
      script.remove()
      reject(event)
    }
    document.head.appendChild(script)
  })
}
