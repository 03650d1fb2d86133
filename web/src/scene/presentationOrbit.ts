// The free presentation orbit the demo scenes switch on: the controller's limits, buttons and
// target are replaced, and the showcase settings saved to put back when it ends.
import { MOUSE, TOUCH, type Vector3 } from 'three'
import type { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js'
import { presentationControllerConfig, type PresentationOrbitSettings } from './orbitMath'

const ORBIT_LIMIT_KEYS = [
  'enableRotate',
  'enableZoom',
  'enablePan',
  'minPolarAngle',
  'maxPolarAngle',
  'minAzimuthAngle',
  'maxAzimuthAngle',
  'minDistance',
  'maxDistance',
  'rotateSpeed',
] as const

type OrbitLimits = Pick<OrbitControls, (typeof ORBIT_LIMIT_KEYS)[number]>

interface SavedControllerSettings {
  limits: OrbitLimits
  mouseButtons: OrbitControls['mouseButtons']
  touches: OrbitControls['touches']
  target: Vector3
}

function orbitLimitsOf(source: OrbitLimits): OrbitLimits {
  return Object.fromEntries(ORBIT_LIMIT_KEYS.map((key) => [key, source[key]])) as OrbitLimits
}

export function createPresentationOrbit(controls: () => OrbitControls | null) {
  let enabled = false
  let saved: SavedControllerSettings | null = null

  function setEnabled(flag: unknown, orbit?: PresentationOrbitSettings | null): boolean {
    enabled = flag === true
    const c = controls()
    if (!c) return enabled
    if (!enabled) {
      if (saved) {
        Object.assign(c, saved.limits)
        c.mouseButtons = { ...saved.mouseButtons }
        c.touches = { ...saved.touches }
        c.target.copy(saved.target)
      }
      c.update()
      return enabled
    }
    saved ??= {
      limits: orbitLimitsOf(c),
      mouseButtons: { ...c.mouseButtons },
      touches: { ...c.touches },
      target: c.target.clone(),
    }
    const cfg = presentationControllerConfig(orbit)
    Object.assign(c, orbitLimitsOf(cfg))
    c.mouseButtons = { LEFT: MOUSE.ROTATE, MIDDLE: MOUSE.DOLLY, RIGHT: cfg.enablePan ? MOUSE.PAN : MOUSE.ROTATE }
    c.touches = { ONE: TOUCH.ROTATE, TWO: cfg.enablePan ? TOUCH.DOLLY_PAN : TOUCH.DOLLY_ROTATE }
    c.target.set(...cfg.target)
    c.update()
    return enabled
  }

  return {
    setEnabled,
    get enabled() {
      return enabled
    },
  }
}
