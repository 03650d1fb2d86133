// When the phone may send: commands need an open socket, the control right and a controllable
// desktop page; the touchpad also needs the desktop to offer it.
import type { PageState } from './state'

export function canControl(state: PageState): boolean {
  return state.connectionOpen && state.client?.authorized === true && state.display.routeControllable === true
}

export function canUseTouchpad(state: PageState): boolean {
  return canControl(state) && state.display.touchpadEnabled === true
}
