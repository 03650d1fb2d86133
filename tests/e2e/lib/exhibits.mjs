// Exhibits for end-to-end tests: a full record for `save_exhibit` from the fields a test cares
// about, and short video clips made with Debian's ffmpeg at test time.
import { run } from './harness.mjs'

export function exhibitRecord(fields) {
  return {
    id: null,
    project_name: 'exhibit',
    display_name: null,
    description: null,
    preview_path: null,
    model_path: null,
    video_path: null,
    audio_path: null,
    item_type: 'm3d',
    config_json: null,
    sort_order: 0,
    created_at: null,
    updated_at: null,
    is_default: 0,
    is_enabled: 1,
    include_in_loop: 1,
    folder_name: null,
    ...fields,
  }
}

// A test pattern of `seconds` at 30 frames a second: H.264 in MP4, or VP9 in WebM; with `sound`,
// a tone as well (AAC or Opus), so the clip is not one a browser lets play silently by default.
export async function makeClip(path, seconds, { codec = 'h264', sound = false } = {}) {
  const video = codec === 'vp9' ? ['-c:v', 'libvpx-vp9', '-b:v', '200k'] : ['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-preset', 'ultrafast']
  const tone = sound ? ['-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${seconds}`] : []
  const audio = sound ? (codec === 'vp9' ? ['-c:a', 'libopus'] : ['-c:a', 'aac']) : []
  const r = await run('ffmpeg', [
    '-v',
    'error',
    '-y',
    '-f',
    'lavfi',
    '-i',
    `testsrc=size=320x240:rate=30`,
    ...tone,
    '-t',
    String(seconds),
    ...video,
    ...audio,
    path,
  ])
  if (r.code !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`)
}
