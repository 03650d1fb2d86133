// Elements of the page through the driver: found by CSS selector, clicked the way a user's
// pointer would, and the screen as the user sees it.
import { waitFor } from './harness.mjs'

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

// The driver's id of the first element matching `css`, waiting until there is one.
export function elementId(session, css) {
  return waitFor(`an element ${css}`, async () => (await session.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT])
}

// Where the element is, once no finite animation of it or of a box around it runs and two reads
// a frame apart agree; null while it still moves.
const WHERE_STILL = `const done = arguments[arguments.length - 1]
  const animated = (e) => e.getAnimations().some((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity)
  const where = () => {
    for (let e = arguments[0]; e; e = e.parentElement) if (animated(e)) return null
    const r = arguments[0].getBoundingClientRect()
    return [r.x, r.y, r.width, r.height].join()
  }
  const first = where()
  requestAnimationFrame(() => requestAnimationFrame(() => done(first !== null && first === where())))`

// Clicks the element with the driver's id once it stands still: the UI kit's enter transitions
// move and scale what they show, and on a busy machine a click aimed in one frame lands beside
// its target in the next, with no error.
export async function clickStill(session, id) {
  await waitFor('the element to stand still', () =>
    session.cmd('POST', '/execute/async', { script: WHERE_STILL, args: [{ [ELEMENT]: id }] }),
  )
  await session.cmd('POST', `/element/${id}/click`, {})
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
