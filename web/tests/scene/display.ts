// The display page's switching over the test page's scene, without the program: exhibits are
// handed in directly and configurations are absent (the switch goes on with the defaults).
import { nextTick } from 'vue'
import { assembleDisplay } from '../../src/display/assemble'
import { noEditorHooks } from '../../src/display/editorHooks'
import { exhibitEntry } from '../../src/display/navigation'
import { parseDisplayQuery } from '../../src/display/settings'
import { createDisplayState, type DisplayContext } from '../../src/display/state'
import type { AdaptiveThreeScene } from '../../src/scene'

/** The page's context outside the program: default query, silent toasts, no shell. */
export function testDisplayContext(scene: AdaptiveThreeScene | null): DisplayContext {
  const query = parseDisplayQuery({})
  const silent = () => {}
  return {
    state: createDisplayState(query),
    query,
    scene,
    draft: null,
    hooks: noEditorHooks(),
    toasts: { warning: silent, info: silent, error: silent },
    tokens: { switch: 0, preload: 0 },
    tick: () => nextTick(),
    inShell: () => false,
    parts: {},
  }
}

export function makeDisplay(scene: AdaptiveThreeScene, modelUrls: string[]) {
  const ctx = testDisplayContext(scene)
  const state = ctx.state
  const parts = assembleDisplay(ctx, {
    videos: () => [null, null],
    backgroundVideo: () => null,
    catalogue: { scrollArea: () => null, firstCard: () => null },
  })
  state.exhibits = modelUrls.map((model, i) => exhibitEntry({ projectName: `bench${i}`, model }))
  const show = (index: number) => parts.nav.showExhibit({ item: { label: `bench${index}`, value: `bench${index}` }, index })
  return { state, show, ...parts }
}
