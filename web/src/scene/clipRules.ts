// Frame-range rules of the assembly clips: reading the configuration and cutting a clip.
import { AnimationClip } from 'three'

export interface AnimConfig {
  fps?: unknown
  spite?: unknown
  idel?: unknown
}

export interface AnimSettings {
  hasConfig: boolean
  fps: number | undefined
  spite: number[] | null
  idel: number[] | null
  isPlusMode: boolean
}

// A list of frame numbers, or JSON text of one.
export function parseFrameList(value: unknown): number[] | null {
  let v = value
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v)
    } catch {
      return null
    }
  }
  return Array.isArray(v) ? v.map((x) => Number(x)) : null
}

export function readAnimConfig(config: AnimConfig | null | undefined): AnimSettings {
  const hasConfig = !!config
  const spite = hasConfig ? parseFrameList(config!.spite) : null
  const idel = hasConfig ? parseFrameList(config!.idel) : null
  const rawFps = hasConfig ? config!.fps : undefined
  const fps = rawFps === undefined || rawFps === null ? undefined : Number(rawFps)
  const isPlusMode = hasConfig && fps !== undefined && fps !== 0 && !!spite && spite.length >= 4 && !!idel && idel.length >= 2
  return { hasConfig, fps, spite, idel, isPlusMode }
}

// Frame number of a key time. Files store times as 32-bit floats, so frame 50 at 30 fps reads
// back as 49.99999x; snapping to a thousandth of a frame keeps it out of the range that ends at 50.
function frameOf(time: number, fps: number): number {
  return Math.round(time * fps * 1000) / 1000
}

// Keeps the keyframes with frame number in [start, end), moved so the earliest lies at 0.
// The engine's own subclip compares raw products and so suffers the rounding above.
export function cutClip(clip: AnimationClip, name: string, start: number, end: number, fps: number): AnimationClip {
  const out = clip.clone()
  out.name = name
  const tracks = []
  for (const track of out.tracks) {
    const size = track.getValueSize()
    const times: number[] = []
    const values: number[] = []
    track.times.forEach((t, j) => {
      const frame = frameOf(t, fps)
      if (frame < start || frame >= end) return
      times.push(t)
      for (let k = 0; k < size; k++) values.push(track.values[j * size + k] as number)
    })
    if (times.length === 0) continue
    const TimeArray = track.times.constructor as Float32ArrayConstructor
    const ValueArray = track.values.constructor as Float32ArrayConstructor
    track.times = new TimeArray(times)
    track.values = new ValueArray(values)
    tracks.push(track)
  }
  out.tracks = tracks
  const first = Math.min(...tracks.map((t) => t.times[0]))
  if (Number.isFinite(first)) for (const t of tracks) t.shift(-first)
  out.resetDuration()
  return out
}

// The clip the plus ranges are cut from: the only clip, or the first cut to the longest length.
export function plusSourceClip(clips: AnimationClip[], fps: number): AnimationClip {
  if (clips.length === 1) return clips[0]
  const frames = Math.max(...clips.map((c) => c.duration * fps))
  return cutClip(clips[0], 'merged', 0, frames, fps)
}

export interface PlusClips {
  disassemble: AnimationClip
  assemble: AnimationClip
  idle: AnimationClip
}

// A configured range a..b plays frames a to b inclusive (frame numbers count from 1).
export function cutPlusClips(clips: AnimationClip[], fps: number, spite: number[], idel: number[]): PlusClips {
  const source = plusSourceClip(clips, fps)
  const [s1, s2, s3, s4] = spite
  const [i1, i2] = idel
  return {
    disassemble: cutClip(source, 'disassemble', Math.max(0, s1 - 1), s2, fps),
    assemble: cutClip(source, 'assemble', Math.max(0, s3 - 1), s4, fps),
    idle: cutClip(source, 'idle', Math.max(0, i1 - 1), i2, fps),
  }
}
