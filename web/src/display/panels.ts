// What an exhibit shows around the scene, put back to nothing when the exhibit changes or the
// catalogue opens.
import type { DisplayContext } from './state'

export function resetExhibitPanels(ctx: DisplayContext): void {
  const { state } = ctx
  ctx.parts.plus?.reset()
  ctx.parts.media?.reset()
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
