// A display page without a window: the page state and composables over a fake adaptive scene and
// fake media elements, with toasts recorded.
import { vi } from 'vitest'
import { shallowRef } from 'vue'
import { Group, PerspectiveCamera, Vector3 } from 'three'
import { assembleDisplay } from '../../src/display/assemble'
import { noEditorHooks } from '../../src/display/editorHooks'
import { parseDisplayQuery } from '../../src/display/settings'
import { createDisplayState, type DisplayContext } from '../../src/display/state'
import type { AdaptiveThreeScene } from '../../src/scene'

// A real three.js group standing for a loaded model, with the path it came from.
export type FakeModel = Group & { path: string }

export function fakeModel(path: string, base = 2): FakeModel {
  const model = new Group() as FakeModel
  model.path = path
  model.scale.set(base, base, base)
  model.userData = { baseScale: { x: base, y: base, z: base } }
  return model
}

/** Calls of `loadModel` wait for the test unless `instant`; a path in `failing` rejects. */
export function createFakeScene({ activeMode = 'webgl', instant = true } = {}) {
  const currentModel = shallowRef<FakeModel | null>(null)
  const currentModelPath = shallowRef<string | null>(null)
  const failing = new Set<string>()
  const pending: { path: string; resolve(): void; reject(e: unknown): void }[] = []
  // A real camera 10 units in front of the origin, looking at it; frame callbacks run on `frame()`.
  const camera = new PerspectiveCamera(50, 1, 0.1, 100)
  camera.position.set(0, 0, 10)
  camera.lookAt(0, 0, 0)
  const controls = { target: new Vector3(), enableZoom: true }
  const frameCallbacks = new Set<(dt: number) => void>()
  const plus = { plusMode: true, animating: false, disassembled: false, autoRotate: true }
  const scene = {
    activeMode,
    camera,
    controls,
    renderer: {} as Record<string, unknown>,
    canvas: null as HTMLCanvasElement | null,
    frameCallbacks,
    plus,
    addFrameCallback: vi.fn((cb: (dt: number) => void) => void frameCallbacks.add(cb)),
    removeFrameCallback: vi.fn((cb: (dt: number) => void) => void frameCallbacks.delete(cb)),
    frame: (dt = 1 / 60) => [...frameCallbacks].forEach((cb) => cb(dt)),
    isPlusMode: () => plus.plusMode,
    isAnimating: () => plus.animating,
    isDisassembled: () => plus.disassembled,
    playAssemble: vi.fn(() => void (plus.disassembled = false)),
    playDisassemble: vi.fn(() => void (plus.disassembled = true)),
    setRotationPivot: vi.fn(),
    setZoomEnabled: vi.fn(),
    setAutoRotateActive: vi.fn((flag: boolean) => (plus.autoRotate = flag)),
    get autoRotateActive() {
      return plus.autoRotate
    },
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

/** Audio elements that record what was played; `play` rejects while `failing` is set. */
export function createFakeAudio() {
  const made: FakeMedia[] = []
  const control = { failing: null as unknown, made }
  return {
    control,
    makeAudio: () => {
      const a = new FakeMedia()
      a.play = vi.fn(async () => {
        if (control.failing) throw control.failing
        a.paused = false
      })
      ;(a as unknown as { src: string }).src = ''
      made.push(a)
      return a as unknown as HTMLAudioElement
    },
    failingImages: new Set<string>(),
  }
}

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
  const audio = createFakeAudio()
  const parts = assembleDisplay(ctx, {
    videos: () => videos,
    backgroundVideo: () => backgroundVideo,
    catalogue: { scrollArea: () => null, firstCard: () => null },
    media: {
      makeAudio: audio.makeAudio,
      preloadImage: async (url) => {
        if (audio.failingImages.has(url)) throw new Error(`图片预加载失败: ${url}`)
      },
    },
  })
  return {
    ctx,
    state,
    scene,
    toasts,
    videos,
    audio,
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
