// Elements of the page through the driver: found by CSS selector, clicked the way a user's
// pointer would, and the screen as the user sees it.
import { fatal, waitFor } from './harness.mjs'

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

// The driver's id of the first element matching `css`, waiting until there is one.
export function elementId(session, css) {
  return waitFor(`an element ${css}`, async () => (await session.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT])
}

// True once the element can take a pointer's click: shown, (partly) in view, no finite animation of it or
// of a box around it running, the same place in two reads a moment apart, and the element itself
// (or something inside it) under its centre. Otherwise the reason it cannot yet.
const CLICKABLE = `const done = arguments[arguments.length - 1]
  const el = arguments[0]
  const animated = (e) => e.getAnimations().some((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity)
  const where = () => {
    for (let e = el; e; e = e.parentElement) if (animated(e)) return null
    const r = el.getBoundingClientRect()
    return [r.x, r.y, r.width, r.height].join()
  }
  const describe = (e) => e ? e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '') : 'nothing'
  const r = el.getBoundingClientRect()
  if (!el.isConnected || r.width === 0 || r.height === 0) return done('not shown')
  // The centre of its part inside the window, where the driver clicks.
  const left = Math.max(r.left, 0), right = Math.min(r.right, innerWidth)
  const top = Math.max(r.top, 0), bottom = Math.min(r.bottom, innerHeight)
  if (left >= right || top >= bottom) {
    el.scrollIntoView({ block: 'center', inline: 'center' })
    return done('out of view')
  }
  const x = (left + right) / 2
  const y = (top + bottom) / 2
  const first = where()
  // A timer, not animation frames: a window may draw no frame while nothing in it changes.
  setTimeout(() => {
    if (first === null || first !== where()) return done('moving')
    const hit = document.elementFromPoint(x, y)
    done(hit && (hit === el || el.contains(hit)) ? true : 'covered by ' + describe(hit))
  }, 50)`

// Clicks `target` (a CSS selector, or { id } from elementId) the way a user's pointer would, once
// it stands still and nothing covers it: the UI kit's boxes move and scale as they open, and
// transient messages and masks lie over buttons for a while; on a busy machine a click aimed in
// one frame lands beside its target, or on a cover, in the next. A page that re-renders between
// the lookup and the click leaves a stale id: a selector is looked up again. `answered: false`
// sends the click without waiting for the driver's answer (for a click that ends the program).
export async function click(session, target, { bound = 90000, answered = true } = {}) {
  const byCss = typeof target === 'string'
  await waitFor(
    `a click on ${byCss ? target : 'the element'}`,
    async () => {
      const id = byCss ? (await session.cmd('POST', '/elements', { using: 'css selector', value: target }))[0]?.[ELEMENT] : target.id
      if (!id) throw new Error('no such element yet')
      let ready
      try {
        ready = await session.cmd('POST', '/execute/async', { script: CLICKABLE, args: [{ [ELEMENT]: id }] })
        if (ready !== true) throw new Error(ready)
        const sent = session.cmd('POST', `/element/${id}/click`, {})
        if (answered) await sent
        else sent.catch(() => {})
      } catch (e) {
        if (!byCss && /stale element reference/.test(e.message)) throw fatal(e.message)
        throw e
      }
      return true
    },
    { bound },
  )
}

// The window's contents as a PNG, base64-encoded.
export function screenshot(session) {
  return session.cmd('GET', '/screenshot')
}
