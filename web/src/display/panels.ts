// What an exhibit shows around the scene, put back to nothing when the exhibit changes or the
// catalogue opens.
import type { DisplayState } from './state'

export function resetExhibitPanels(state: DisplayState): void {
  state.intro.visible = false
  state.intro.text = ''
  state.intro.config = null
  state.focus.active = false
  state.title.visible = false
  state.annotatedPoints = []
  state.plusButtons = []
  state.gallery.show = false
  state.gallery.items = []
  state.gallery.index = 0
}
