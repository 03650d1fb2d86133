// Elements of the page through the driver: found by CSS selector, clicked the way a user's
// pointer would, and the screen as the user sees it.
import { waitFor } from './harness.mjs'

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

// The driver's id of the first element matching `css`, waiting until there is one.
export function elementId(session, css) {
  return waitFor(`an element ${css}`, async () => (await session.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT])
}

// A page that re-renders between the lookup and the click leaves a stale id: look it up again.
export async function click(session, css) {
  for (let attempt = 0; ; attempt++) {
    try {
      await session.cmd('POST', `/element/${await elementId(session, css)}/click`, {})
      return
    } catch (e) {
      if (attempt >= 4 || !String(e.message).includes('stale element reference')) throw e
    }
  }
}

// The window's contents as a PNG, base64-encoded.
export function screenshot(session) {
  return session.cmd('GET', '/screenshot')
}
