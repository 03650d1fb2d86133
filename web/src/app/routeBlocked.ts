import type { RemoteDisplayState } from '../api/types'

/** The display state a window publishes while it is off the display page: phones cannot steer it. */
export function routeBlockedState(routePath: string): RemoteDisplayState {
  return {
    routePath,
    routeControllable: false,
    displayMode: 'route_blocked',
    currentExhibit: null,
    exhibits: [],
    tpoints: [],
    plusButtons: [],
    focusMode: { active: false },
    gallery: { open: false, available: false, index: 0, total: 0 },
    autoLoop: { active: false },
    backgroundMusic: { available: false, playing: false },
    contact: { available: false, open: false },
    intro: { available: false, visible: false },
    touchpadEnabled: false,
  }
}
