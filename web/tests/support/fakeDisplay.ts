// A display page without a window: the page state and composables over a fake adaptive scene and
// fake media elements, with toasts recorded.
import { vi } from 'vitest'
import { shallowRef } from 'vue'
import { assembleDisplay } from '../../src/display/assemble'
import { noEditorHooks } from '../../src/display/editorHooks'
import { parseDisplayQuery } from '../../src/display/settings'
import { createDisplayState, type DisplayContext } from '../../src/display/state'
import type { AdaptiveThreeScene } from '../../src/scene'

export interface FakeModel {
  path: string
  visible: boolean
  scale: { x: number; y: number; z: number; set(x: number, y: number, z: number): void }
  userData: Record<string, unknown>
}

export function fakeModel(path: string, base = 2): FakeModel {
  const scale = {
    x: base,
    y: base,
    z: base,
    set(x: number, y: number, z: number) {
      Object.assign(scale, { x, y, z })
    },
  }
  return { path, visible: true, scale, userData: { baseScale: { x: base, y: base, z: base } } }
}

/** Calls of `loadModel` wait for the test unless `instant`; a path in `failing` rejects. */
export function createFakeScene({ activeMode = 'webgl', instant = true } = {}) {
  const currentModel = shallowRef<FakeModel | null>(null)
  const currentModelPath = shallowRef<string | null>(null)
  const failing = new Set<string>()
  const pending: { path: string; resolve(): void; reject(e: unknown): void }[] = []
  const scene = {
    activeMode,
    currentModel,
    currentModelPath,
    failing,
    pending,
    init: vi.fn(async () => {}),
    dispose: vi.fn(),
    resize: vi.fn(),
    onCanvasReplaced: vi.fn(() => () => {}),
    resetForExhibitSwitch: vi.fn(),
    setEnvironmentSources: vi.fn(async () => null),
    setBackgroundMedia: vi.fn(async () => null),
    setEnvironmentBackgroundVisible: vi.fn(),
    getEnvironmentDebugState: vi.fn(() => ({ fake: true })),
    preloadModel: vi.fn(async (_path: string, _opts?: unknown): Promise<null> => null),
    loadBuiltinDemoScene: vi.fn(async () => {
      if (scene.activeMode !== 'webgpu') throw new Error('Builtin demo scenes require WebGPU mode')
    }),
    loadModel: vi.fn(async (path: string) => {
      if (!instant) await new Promise<void>((resolve, reject) => pending.push({ path, resolve, reject }))
      if (failing.has(path)) throw new Error(`bad model ${path}`)
      const model = fakeModel(path)
      if (currentModel.value) currentModel.value.visible = false
      currentModel.value = model
      currentModelPath.value = path
      return model
    }),
  }
  return scene
}

export type FakeScene = ReturnType<typeof createFakeScene>

export function createDisplay(query: Record<string, string> = {}, scene: FakeScene = createFakeScene()) {
  const state = createDisplayState(parseDisplayQuery(query))
  const toasts: { type: string; text: string }[] = []
  const ctx: DisplayContext = {
    state,
    query: parseDisplayQuery(query),
    scene: scene as unknown as AdaptiveThreeScene,
    draft: null,
    hooks: noEditorHooks(),
    toasts: {
      warning: (text) => toasts.push({ type: 'warning', text }),
      info: (text) => toasts.push({ type: 'info', text }),
      error: (text) => toasts.push({ type: 'error', text }),
    },
    tokens: { switch: 0, preload: 0 },
    tick: () => Promise.resolve(),
    inShell: () => true,
    parts: {},
  }
  const videos: (HTMLVideoElement | null)[] = [null, null]
  let backgroundVideo: HTMLVideoElement | null = null
  const parts = assembleDisplay(ctx, {
    videos: () => videos,
    backgroundVideo: () => backgroundVideo,
    catalogue: { scrollArea: () => null, firstCard: () => null },
  })
  return {
    ctx,
    state,
    scene,
    toasts,
    videos,
    setBackgroundVideo: (el: HTMLVideoElement | null) => (backgroundVideo = el),
    ...parts,
  }
}

/** A media element that becomes ready when the test says so. */
export class FakeMedia extends EventTarget {
  readyState = 0
  duration = Number.NaN
  currentTime = 0
  paused = true
  loop = false
  muted = false
  volume = 1
  playbackRate = 1
  autoplay = false
  playsInline = false
  loads = 0
  playFails: unknown = null
  captured: number[] = []
  play = vi.fn(async () => {
    if (this.playFails) throw this.playFails
    this.paused = false
  })
  pause = vi.fn(() => {
    this.paused = true
  })
  load = vi.fn(() => {
    this.loads++
  })
  removeAttribute() {}
  querySelector() {
    return null
  }
  setPointerCapture(id: number) {
    this.captured.push(id)
  }
  releasePointerCapture() {}
  /** Metadata and data of a clip of `duration` seconds. */
  ready(duration = 10) {
    this.duration = duration
    this.readyState = 4
    this.dispatchEvent(new Event('loadedmetadata'))
    this.dispatchEvent(new Event('loadeddata'))
  }
  fail() {
    this.dispatchEvent(new Event('error'))
  }
}

export const asVideo = (m: FakeMedia) => m as unknown as HTMLVideoElement
