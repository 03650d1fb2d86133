// Assembly clips: the model's animation cut into take-apart, assemble and idle by frame ranges.
import { AnimationMixer, LoopOnce, LoopRepeat, type AnimationAction, type AnimationClip, type Object3D } from 'three'
import { cutPlusClips, readAnimConfig, type AnimConfig } from './clipRules'

const FADE = 0.3

export function usePlusAnimation() {
  let mixer: AnimationMixer | null = null
  let model: Object3D | null = null
  let disassemble: AnimationAction | null = null
  let assemble: AnimationAction | null = null
  let idle: AnimationAction | null = null
  let original: AnimationAction | null = null
  let current: AnimationAction | null = null
  let plusMode = false
  let disassembled = false
  let animating = false
  let finishedListener: ((e: { action: AnimationAction }) => void) | null = null

  function stopListening(): void {
    if (mixer && finishedListener) mixer.removeEventListener('finished', finishedListener as never)
    finishedListener = null
  }

  function reset(): void {
    stopListening()
    if (mixer) {
      mixer.stopAllAction()
      if (model) mixer.uncacheRoot(model)
    }
    mixer = null
    disassemble = assemble = idle = original = current = null
    plusMode = disassembled = animating = false
  }

  function normalSetup(clips: AnimationClip[]): void {
    original = mixer!.clipAction(clips[0])
    original.setLoop(LoopRepeat, Infinity)
    original.play()
    current = original
    console.log('[Animation] 普通模式动画初始化完成')
  }

  function init(target: Object3D | null, config: AnimConfig | null = null): void {
    if (!target) return
    reset()
    model = target
    const settings = readAnimConfig(config)
    plusMode = settings.isPlusMode
    console.log('[Animation] 初始化:', {
      hasConfig: settings.hasConfig,
      fps: settings.fps,
      hasSpite: !!settings.spite,
      spiteLength: settings.spite?.length ?? 0,
      hasIdel: !!settings.idel,
      idelLength: settings.idel?.length ?? 0,
      isPlusMode: plusMode,
    })
    mixer = new AnimationMixer(target)
    const clips = (target.userData.clips as AnimationClip[] | undefined) ?? []
    if (clips.length === 0) {
      console.log('[Animation] 模型没有动画')
      return
    }
    if (!plusMode) {
      normalSetup(clips)
      return
    }
    const fps = settings.fps || 30
    const spite = settings.spite!
    const idel = settings.idel!
    console.log('[Animation] Plus模式 - FPS: ' + fps)
    console.log('[Animation] spite数组:', spite)
    console.log('[Animation] idel数组:', idel)
    console.log(`[Animation] 拆解: ${spite[0]}-${spite[1]}帧, 组装: ${spite[2]}-${spite[3]}帧, 待机: ${idel[0]}-${idel[1]}帧`)
    try {
      const cut = cutPlusClips(clips, fps, spite, idel)
      disassemble = mixer.clipAction(cut.disassemble)
      assemble = mixer.clipAction(cut.assemble)
      idle = mixer.clipAction(cut.idle)
      disassemble.setLoop(LoopOnce, 1)
      assemble.setLoop(LoopOnce, 1)
      idle.setLoop(LoopRepeat, Infinity)
      idle.play()
      current = idle
      console.log('[Animation] Plus模式动画初始化完成')
    } catch (error) {
      console.error('[Animation] 动画切分失败:', error)
      disassemble = assemble = idle = null
      normalSetup(clips)
    }
  }

  function update(dt: number): void {
    mixer?.update(dt)
  }

  function playIdle(): void {
    if (!plusMode || !idle) {
      console.warn('[Animation] 非Plus模式或待机动画未配置')
      return
    }
    if (current !== idle) {
      current?.fadeOut(FADE)
      idle.reset().fadeIn(FADE).play()
      current = idle
    }
    console.log('[Animation] 播放待机动画')
  }

  function playOnce(action: AnimationAction, onFinished: () => void): void {
    action.reset()
    action.setLoop(LoopOnce, 1)
    action.clampWhenFinished = true
    current?.fadeOut(FADE)
    action.fadeIn(FADE).play()
    current = action
    stopListening()
    finishedListener = (e) => {
      if (e.action !== action) return
      stopListening()
      onFinished()
    }
    mixer!.addEventListener('finished', finishedListener as never)
  }

  function playDisassemble(onDone?: () => void): void {
    if (!plusMode || !disassemble || animating || disassembled) {
      console.warn('[Animation] 无法播放拆解动画:', {
        isPlusMode: plusMode,
        hasDisassemble: !!disassemble,
        isAnimating: animating,
        isDisassembled: disassembled,
      })
      return
    }
    console.log('[Animation] 播放拆解动画')
    animating = true
    if (current === idle) idle!.fadeOut(FADE)
    playOnce(disassemble, () => {
      disassembled = true
      animating = false
      console.log('[Animation] 拆解动画完成')
      onDone?.()
    })
  }

  function playAssemble(onDone?: () => void): void {
    if (!plusMode || !assemble || animating || !disassembled) {
      console.warn('[Animation] 无法播放组装动画:', {
        isPlusMode: plusMode,
        hasAssemble: !!assemble,
        isAnimating: animating,
        isDisassembled: disassembled,
      })
      return
    }
    console.log('[Animation] 播放组装动画')
    animating = true
    disassemble?.fadeOut(FADE)
    const action = assemble
    playOnce(action, () => {
      disassembled = false
      animating = false
      console.log('[Animation] 组装动画完成，恢复待机')
      action.fadeOut(FADE)
      if (idle) {
        idle.reset()
        idle.setLoop(LoopRepeat, Infinity)
        idle.fadeIn(FADE).play()
        current = idle
      }
      onDone?.()
    })
  }

  function dispose(): void {
    reset()
    model = null
  }

  return {
    init,
    update,
    playIdle,
    playDisassemble,
    playAssemble,
    dispose,
    getMode: () => (plusMode ? 'plus' : 'normal'),
    isInPlusMode: () => plusMode,
    isInDisassembledState: () => disassembled,
    isPlayingAnimation: () => animating,
    get mixer() {
      return mixer
    },
  }
}

export type PlusAnimation = ReturnType<typeof usePlusAnimation>
