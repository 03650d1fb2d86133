// The display page's start, in its fixed order, and its teardown in the reverse sense: every
// listener, timer, element and handle the start made is released when the page is left.
import { getSetting, initApp } from '../api/core'
import { listen, type PvqUnlisten } from '../bridge'
import { useAdaptiveThreeScene, type AdaptiveThreeScene } from '../scene'
import { errorText } from '../shared/feedback'
import { getExhibitConfigDraft } from '../shared/exhibit-config'
import { WHITE_BG_URL } from './backgrounds'
import { resolveTagline } from './catalogue'
import { goToAdmin, isTypingTarget, keyActionOf } from './keyboard'
import { sideMenuItemOf, startPosition } from './navigation'
import { SETTINGS_BATCH_KEYS, parsePageScale, parseSettingsBatch, type DisplaySettings } from './settings'
import { getCameraSettings, pixelRatio, preferredRenderMode, storedPageScale } from './startSettings'
import { part, type DisplayContext } from './state'

export const EXHIBITS_RETRY_MS = 10000

export interface StartEnvironment {
  canvas: { value: HTMLCanvasElement | null }
  push(path: string): unknown
  location: { hash: string }
  /** Builds the scene; the page's own adaptive scene unless a test gives another. */
  createScene?: (canvas: { value: HTMLCanvasElement | null }, options: Record<string, unknown>) => AdaptiveThreeScene
  onRemoteCommand?: (payload: unknown) => void
}

export function useStartSequence(ctx: DisplayContext, env: StartEnvironment) {
  const { state } = ctx
  let disposed = false
  let unlistenRemote: PvqUnlisten | null = null
  let retryTimer: ReturnType<typeof setTimeout> | null = null
  let canvasEl: HTMLCanvasElement | null = null
  let stopCanvasWatch: (() => void) | null = null
  let settings: DisplaySettings | null = null

  // The query's scale wins over the stored one.
  const queryScale = () => (ctx.query.scale.trim() ? parsePageScale(ctx.query.scale) : null)

  /** The query's `scale` changed: the factor is computed again (from the setting when it is gone). */
  async function rescale(): Promise<void> {
    const factor = queryScale() ?? (await storedPageScale('[gpu_mode] 切换页面缩放比失败，使用默认 1:'))
    if (disposed) return
    state.pageScale = factor
    await ctx.tick()
    ctx.scene?.resize()
    ctx.parts.plus?.projectAnnotatedPoints()
  }

  // Any touch of the scene area stops the auto loop; two quick ones take a plus model apart.
  const onCanvasClick = () => {
    ctx.parts.loop?.interrupt()
    ctx.parts.plus?.onCanvasClick()
  }

  function watchCanvas(el: HTMLCanvasElement | null): void {
    canvasEl?.removeEventListener('click', onCanvasClick)
    canvasEl = el
    canvasEl?.addEventListener('click', onCanvasClick)
  }

  function onKeyDown(e: KeyboardEvent): void {
    const action = keyActionOf(e, {
      editorMode: state.editorMode,
      editorWithDraft: state.editorMode && !!ctx.draft,
      typing: isTypingTarget(typeof document === 'undefined' ? null : document.activeElement),
    })
    if (!action) return
    e.preventDefault()
    if (action === 'admin') goToAdmin(env.push, env.location)
    else if (action === 'toggle-editor-panel') ctx.hooks.togglePanel()
    else if (action === 'refresh-preview') ctx.hooks.refreshPreview()
    else if (action === 'toggle-perf') state.overlays.perf = !state.overlays.perf
    else if (action === 'toggle-pressure') state.overlays.pressure = !state.overlays.pressure
  }

  function setDiagnosticHandles(scene: AdaptiveThreeScene): void {
    const w = window as unknown as Record<string, unknown>
    w.threeScene = scene
    w.getReflectiveEnvironmentDebugState = debugHandle
    console.log('[gpu_mode] threeScene 已挂载到 window，可在控制台使用：')
    console.log('  threeScene.activeMode  // 当前渲染链路')
    console.log('  threeScene.webGpuStatus  // WebGPU 状态')
    console.log('  threeScene.renderQuality.value  // 当前渲染质量')
    console.log('  threeScene.getFakeProjectionConfig()  // 接触投影设置')
    console.log('  threeScene.logEnvironmentDebugState()  // 环境贴图状态')
    console.log('  getReflectiveEnvironmentDebugState()  // 展品与背景的环境输入')
  }

  const debugHandle = () => part(ctx, 'backgrounds').debugState()

  function deleteDiagnosticHandles(): void {
    const w = window as unknown as Record<string, unknown>
    if (ctx.scene && w.threeScene === ctx.scene) delete w.threeScene
    if (w.getReflectiveEnvironmentDebugState === debugHandle) delete w.getReflectiveEnvironmentDebugState
  }

  async function readSettingsBatch(): Promise<DisplaySettings> {
    const values = await Promise.all(SETTINGS_BATCH_KEYS.map((key) => getSetting(key)))
    const parsed = parseSettingsBatch(Object.fromEntries(SETTINGS_BATCH_KEYS.map((k, i) => [k, values[i]])))
    if (disposed) return parsed
    state.backgroundImage = WHITE_BG_URL
    state.backgroundVideo.url = ''
    const media = part(ctx, 'media')
    await Promise.all([media.loadHeaderImage(parsed.headerImage), media.loadContactImage(parsed.contactImage)])
    if (disposed) return parsed
    state.loop.loopTime = parsed.loopTime
    state.loop.autoLoop = parsed.autoLoop
    state.catalogEnabled = parsed.catalogEnabled
    state.buttonsCoexist = parsed.buttonsCoexist
    state.music.path = parsed.backgroundMusic
    state.music.volume = parsed.backgroundMusicVolume
    state.tagline = resolveTagline(parsed.tagline)
    settings = parsed
    return parsed
  }

  const sleep = (ms: number) =>
    new Promise<void>((resolve) => {
      retryTimer = setTimeout(() => {
        retryTimer = null
        resolve()
      }, ms)
    })

  /** The exhibit list, tried again every 10 s while it fails; false when the page was left. */
  async function loadExhibitsUntilLoaded(): Promise<boolean> {
    for (;;) {
      try {
        await part(ctx, 'nav').getSitepackList()
        state.exhibitsError = ''
        return !disposed
      } catch (error) {
        if (disposed) return false
        console.error('[gpu_mode] 展品列表加载失败:', error)
        state.exhibitsError = `展品列表加载失败: ${errorText(error)}`
        await sleep(EXHIBITS_RETRY_MS)
        if (disposed) return false
      }
    }
  }

  async function loadData(): Promise<void> {
    await initApp()
    if (disposed) return
    const backgrounds = part(ctx, 'backgrounds')
    const listing = state.editorMode ? Promise.resolve([]) : backgrounds.loadList()
    const batch = readSettingsBatch()
    listing.catch(() => {})
    batch.catch(() => {})
    if (!(await loadExhibitsUntilLoaded())) return
    const nav = part(ctx, 'nav')
    if (state.editorMode && ctx.draft) {
      const locked = state.exhibits.find((e) => String(e.id) === String(ctx.query.lockExhibitId))
      if (locked) ctx.draft.updateMetadata({ exhibitName: locked.displayName || locked.projectName, itemType: locked.type })
      if (locked) {
        console.log('[gpu_mode] 自动加载默认展品:', locked.projectName)
        void nav.showExhibit({ item: sideMenuItemOf(locked) })
      } else ctx.toasts.error('未找到要编辑的展品')
    }
    await listing
    const parsed = await batch
    if (disposed) return
    void backgrounds.buildSideMenuItems()
    if (!state.editorMode) await backgrounds.selectDefault(parsed.defaultBackgroundId)
    if (disposed) return
    if (!state.editorMode && !state.catalogEnabled) {
      const p = startPosition(state.exhibits)
      if (p >= 0) {
        const entry = state.exhibits[p]
        console.log('[gpu_mode] 目录关闭，自动加载启动展品:', entry.projectName)
        void nav.showExhibit({ item: sideMenuItemOf(entry), index: p })
      } else state.displayMode = 'detail'
    }
    if (!state.editorMode && state.loop.autoLoop) part(ctx, 'loop').start({ silent: true })
  }

  async function start(): Promise<void> {
    state.pageScale = queryScale() ?? (await storedPageScale('[gpu_mode] 读取页面缩放比失败，使用默认 1:'))
    await ctx.tick()
    if (disposed) return
    const cameraSettings = await getCameraSettings()
    const preferred = await preferredRenderMode()
    const renderPixelRatio = await pixelRatio()
    if (disposed) return
    const make = env.createScene ?? ((c, o) => useAdaptiveThreeScene(c, o))
    const scene = make(env.canvas, { cameraSettings, preferredRenderMode: preferred, renderPixelRatio })
    ctx.scene = scene
    await scene.init()
    if (disposed) return
    await ctx.tick()
    scene.resize()
    await part(ctx, 'backgrounds').syncEnvironmentBackground()
    watchCanvas(env.canvas.value)
    stopCanvasWatch = scene.onCanvasReplaced((el) => watchCanvas(el))
    window.addEventListener('keydown', onKeyDown)
    setDiagnosticHandles(scene)
    ctx.parts.perf?.start()
    if (state.editorMode && ctx.query.lockExhibitId) {
      ctx.draft = getExhibitConfigDraft(ctx.query.lockExhibitId)
      // A clean draft is read afresh: the manager may have changed the exhibit meanwhile.
      await ctx.draft.ensureLoaded(!ctx.draft.state.dirty)
      if (disposed) return
      ctx.hooks.draftLoaded(ctx.draft)
    }
    // Outside the shell no list will come: the catalogue is simply empty.
    if (!ctx.inShell()) state.exhibitsLoaded = true
    if (ctx.inShell()) {
      unlistenRemote = await listen('remote-control:command', (e) => env.onRemoteCommand?.(e.payload))
      if (disposed) return void unlistenRemote()
      await loadData()
      if (disposed) return
    }
    part(ctx, 'catalogue').measureTail()
    ctx.parts.publish?.()
  }

  function dispose(): void {
    disposed = true
    ctx.parts.catalogue?.dispose()
    ctx.tokens.switch++
    ctx.tokens.preload++
    ctx.hooks.dispose()
    ctx.parts.loop?.stop()
    ctx.parts.video?.stopVideoExhibit()
    ctx.parts.plus?.dispose()
    ctx.parts.perf?.dispose()
    ctx.parts.media?.dispose()
    if (retryTimer !== null) clearTimeout(retryTimer)
    retryTimer = null
    watchCanvas(null)
    stopCanvasWatch?.()
    stopCanvasWatch = null
    window.removeEventListener('keydown', onKeyDown)
    deleteDiagnosticHandles()
    ctx.parts.backgrounds?.stopVideo()
    unlistenRemote?.()
    unlistenRemote = null
    ctx.parts.remote?.dispose()
    ctx.scene?.dispose()
    state.pageScale = 1
  }

  return {
    start,
    dispose,
    rescale,
    get settings() {
      return settings
    },
  }
}
