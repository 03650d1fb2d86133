// What the display may ask of a scene, whichever renderer draws it. Both backends (webgl/ and
// webgpu/) answer every member; a capability one of them lacks is answered as a no-op, a null or a
// thrown error, never by leaving the member out.
import type { Group, Object3D, PerspectiveCamera, Scene, Texture, WebGLRenderer } from 'three'
import type { WebGPURenderer } from 'three/webgpu'
import type { EffectComposer } from 'three/examples/jsm/postprocessing/EffectComposer.js'
import type { SAOPass } from 'three/examples/jsm/postprocessing/SAOPass.js'
import type { UnrealBloomPass } from 'three/examples/jsm/postprocessing/UnrealBloomPass.js'
import type { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js'
import type { ShallowRef } from 'vue'
import type { EnvironmentSources } from './environmentResolver'
import type { FakeProjectionConfig } from './fakeProjectionConfig'
import type { ModelCache } from './modelCache'
import type { RenderGateMode } from './renderGate'
import type { RenderQuality } from './renderQuality'
import type { ModelLoadOptions } from './useModelLoader'
import type { PlusAnimation } from './usePlusAnimation'

export type AssetType = 'none' | 'model' | 'gaussian' | 'demo'
export type FrameCallback = (dt: number) => void
export type Vec3 = { x: number; y: number; z: number }
export type DisplayRenderer = WebGLRenderer | WebGPURenderer

export interface BackgroundMedia {
  type: 'video' | 'image'
  src?: string
  element?: HTMLVideoElement
}

export interface SplatTransform {
  scale?: unknown
  rotation?: unknown
  position?: unknown
}

export interface SplatLoadOptions extends SplatTransform {
  readFile?: (path: string) => Promise<Uint8Array | ArrayBuffer>
  isInShell?: boolean
  originalPath?: string
  splatAlphaRemovalThreshold?: unknown
  viewerOptions?: Record<string, unknown>
}

export interface DemoPresentation {
  useDirectRender: boolean
  clearColor: number
  clearAlpha: number
}

export interface DemoLoadResult {
  sceneKey: string
  group: Group
  presentation: DemoPresentation
}

export interface DemoLoadOptions {
  renderQuality?: RenderQuality
}

// The renderer's view of its environment, for diagnostics: keys differ between the backends.
export type EnvironmentDebugState = Record<string, unknown>

export interface SceneHandles {
  scene: Scene
  camera: PerspectiveCamera
  renderer: DisplayRenderer
  controls: OrbitControls | null
}

// Clips, frame callbacks and the orbit camera's switches: answered alike by both backends.
export interface SceneOperations {
  playDisassemble(onDone?: () => void): void
  playAssemble(onDone?: () => void): void
  playIdle(): void
  isPlusMode(): boolean
  isDisassembled(): boolean
  isAnimating(): boolean
  addFrameCallback(cb: FrameCallback): void
  removeFrameCallback(cb: FrameCallback): void
  setZoomEnabled(flag: unknown): void
  setRotationPivot(point: Vec3 | null): Vec3 | null
  setAutoRotateSuppressed(flag: unknown): boolean
  setAutoRotateActive(flag: unknown): boolean
  stopScaleTween(): void
}

export interface DisplayScene extends SceneOperations {
  // Loading
  init(environmentPath?: string): Promise<SceneHandles>
  loadModel(path: string, opts?: ModelLoadOptions): Promise<Object3D | null>
  preloadModel(path: string, opts?: ModelLoadOptions): Promise<Object3D | null>
  loadGaussianSplat(path: string, opts?: SplatLoadOptions): Promise<Object3D | null>
  updateCurrentGaussianTransform(transform: SplatTransform): Object3D | null
  loadBuiltinDemoScene(name: string, opts?: DemoLoadOptions): Promise<DemoLoadResult | null>
  clearBuiltinDemoScene(): null
  resetForExhibitSwitch(): void
  // Environment and background
  loadEnvironmentMap(path?: string): Promise<Texture | null>
  setEnvironmentSources(sources?: EnvironmentSources): Promise<Texture | null>
  setEnvironmentRotation(degrees?: unknown): number
  setEnvironmentBackgroundVisible(flag: unknown): boolean
  setBackgroundMedia(media?: BackgroundMedia | null): Promise<BackgroundMedia | null>
  getEnvironmentDebugState(): EnvironmentDebugState | null
  // Quality and the contact projection
  applyRenderQuality(set?: RenderQuality): RenderQuality
  setRenderPixelRatio(value?: unknown): number
  setSAOEnabled(flag: unknown): void
  setSAOIntensity(value: unknown): void
  getFakeProjectionConfig(): FakeProjectionConfig | null
  setFakeProjectionConfig(partial: unknown): FakeProjectionConfig | null
  resetFakeProjectionConfig(): FakeProjectionConfig | null
  refreshFakeProjection(): FakeProjectionConfig | null
  // Size and lifetime
  resize(): void
  dispose(): void
  // What is shown and with what
  readonly currentModel: ShallowRef<Object3D | null>
  readonly currentModelPath: ShallowRef<string | null>
  readonly currentAssetType: ShallowRef<AssetType>
  readonly scene: Scene | null
  readonly camera: PerspectiveCamera | null
  readonly renderer: DisplayRenderer | null
  readonly controls: OrbitControls | null
  readonly composer: EffectComposer | null
  readonly bloomPass: UnrealBloomPass | null
  readonly saoPass: SAOPass | null
  readonly modelCache: ModelCache<Object3D> | null
  readonly pendingLoads: Map<string, Promise<Object3D | null>> | null
  readonly gaussianPendingLoads: Map<string, Promise<unknown>> | null
  readonly animationManager: PlusAnimation
  readonly autoRotateActive: boolean
  readonly renderPixelRatio: number
  // 'onDemand' while the shown scene waits for a model, 'full' otherwise.
  readonly drawMode: RenderGateMode
}

export type SceneCanvasRef = { value: HTMLCanvasElement | null }

// Checks a backend's answer against the interface while keeping its own extra members in its type.
export const implementsDisplayScene = <T extends DisplayScene>(scene: T): T => scene
