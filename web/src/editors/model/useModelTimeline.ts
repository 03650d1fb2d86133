// The timeline of a loaded model's first clip: play and pause, scrubbing, and the mixer that the
// frame loop advances.
import * as THREE from 'three'
import { reactive } from 'vue'

export interface AnimationState {
  hasAnimation: boolean
  isPlaying: boolean
  isScrubbing: boolean
  currentTime: number
  duration: number
  clipName: string
  resumeAfterScrub: boolean
}

function idleAnimation(): AnimationState {
  return { hasAnimation: false, isPlaying: false, isScrubbing: false, currentTime: 0, duration: 0, clipName: '', resumeAfterScrub: false }
}

/** `changed` runs after a seek moved the pose, so what shows the selection follows it. */
export function useModelTimeline(changed: () => void) {
  const animation = reactive<AnimationState>(idleAnimation())
  let mixer: THREE.AnimationMixer | null = null

  /** Plays the first clip in a loop from its start; without clips nothing plays. */
  function start(scene: THREE.Object3D, clips: THREE.AnimationClip[]) {
    if (clips.length === 0) return
    mixer = new THREE.AnimationMixer(scene)
    const clip = clips[0]
    mixer.clipAction(clip).setLoop(THREE.LoopRepeat, Infinity).play()
    mixer.setTime(0)
    Object.assign(animation, {
      hasAnimation: true,
      isPlaying: true,
      duration: clip.duration || 0,
      clipName: clip.name || '默认动画',
      currentTime: 0,
    })
  }

  function stop() {
    mixer?.stopAllAction()
    mixer = null
    Object.assign(animation, idleAnimation())
  }

  function advance(delta: number) {
    if (mixer && animation.isPlaying && !animation.isScrubbing) {
      mixer.update(delta)
      const d = animation.duration
      animation.currentTime = d > 0 ? Math.max(0, mixer.time % d) : 0
    }
  }

  function togglePlay() {
    if (!animation.hasAnimation) return
    animation.isPlaying = !animation.isPlaying
  }
  function seek(time: number) {
    if (!mixer) return
    const t = Math.min(animation.duration, Math.max(0, Number.isFinite(time) ? time : 0))
    mixer.setTime(t)
    animation.currentTime = t
    changed()
  }
  function startScrub() {
    if (!animation.hasAnimation || animation.isScrubbing) return
    animation.resumeAfterScrub = animation.isPlaying
    animation.isPlaying = false
    animation.isScrubbing = true
  }
  function endScrub(time: number) {
    seek(time)
    if (animation.isScrubbing && animation.resumeAfterScrub) animation.isPlaying = true
    animation.isScrubbing = false
  }

  return { animation, start, stop, advance, togglePlay, seek, startScrub, endScrub }
}
