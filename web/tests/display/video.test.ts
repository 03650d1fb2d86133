// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeMedia, asVideo, createDisplay } from '../support/fakeDisplay'
import { normalizeVideoConfig } from '../../src/shared/exhibit-config'
import { VIDEO_LOAD_CHECK_MS, VIDEO_LOAD_IDLE_MS, VIDEO_LOAD_LIMIT_MS, createLoadWatch } from '../../src/display/videoLoad'

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

function videoDisplay(mode: string) {
  const d = createDisplay()
  const media = [new FakeMedia(), new FakeMedia()]
  d.videos[0] = asVideo(media[0])
  d.videos[1] = asVideo(media[1])
  d.state.currentType = 'vd'
  d.state.videoConfig = normalizeVideoConfig({ mode })
  return { ...d, media }
}

const settle = () => vi.advanceTimersByTimeAsync(0)
const pointer = (x: number, t: number, id = 1) => ({ pointerId: id, clientX: x, clientY: 100, timeStamp: t })

describe('play states', () => {
  it('click mode: the first frame waits, a touch plays once, the end waits again', async () => {
    const d = videoDisplay('click')
    d.video.startVideoExhibit('main.mp4', '')
    expect(d.state.videoState).toBe('click_waiting')
    d.media[0].ready(5)
    await settle()
    expect(d.media[0].paused).toBe(true)
    expect(d.media[0].currentTime).toBe(0)
    d.video.events.onClick({ timeStamp: 1 })
    await settle()
    expect(d.state.videoState).toBe('click_playing')
    expect(d.media[0].paused).toBe(false)
    d.video.events.onClick({ timeStamp: 2 })
    expect(d.state.videoState).toBe('click_playing')
    d.video.events.onEnded()
    expect(d.state.videoState).toBe('click_waiting')
    expect(d.state.activeSlot).toBe(0)
  })

  it('standby mode: the standby clip loops; a touch swaps to the main clip only once it is ready', async () => {
    const d = videoDisplay('standby')
    d.video.startVideoExhibit('main.mp4', 'standby.mp4')
    d.media[0].ready(5)
    await settle()
    expect(d.state.videoState).toBe('standby_looping')
    expect(d.media[0].loop).toBe(true)
    d.video.events.onClick({ timeStamp: 1 })
    await settle()
    expect(d.state.videoState).toBe('standby_body_playing')
    expect(d.state.videoSlots[1]).toEqual({ src: 'main.mp4', visible: true })
    expect(d.state.activeSlot).toBe(0)
    d.media[1].ready(3)
    await settle()
    expect(d.state.activeSlot).toBe(1)
    expect(d.state.videoSlots[0]).toEqual({ src: '', visible: false })
    d.video.events.onEnded()
    expect(d.state.videoState).toBe('standby_looping')
  })

  it('a clip that never gets ready is logged after 10 s and play is tried anyway', async () => {
    const d = videoDisplay('loop')
    d.video.startVideoExhibit('main.mp4', '')
    await vi.advanceTimersByTimeAsync(VIDEO_LOAD_IDLE_MS - 1)
    expect(d.media[0].play).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(console.error).toHaveBeenCalledWith('[gpu_mode] 展品视频加载失败:', new Error('视频加载超时'))
    expect(d.media[0].play).toHaveBeenCalled()
  })

  it('a slow clip that keeps loading is not logged; one that loads for ever is, once, at the overall limit', async () => {
    const d = videoDisplay('loop')
    d.video.startVideoExhibit('slow.mp4', '')
    for (let t = 0; t < 3 * VIDEO_LOAD_IDLE_MS; t += VIDEO_LOAD_IDLE_MS / 2) {
      await vi.advanceTimersByTimeAsync(VIDEO_LOAD_IDLE_MS / 2)
      d.media[0].dispatchEvent(new Event('progress'))
    }
    d.media[0].ready(5)
    await settle()
    expect(console.error).not.toHaveBeenCalled()
    expect(d.media[0].play).toHaveBeenCalledTimes(1)

    const e = videoDisplay('loop')
    e.video.startVideoExhibit('endless.mp4', '')
    for (let t = 0; t < 2 * VIDEO_LOAD_LIMIT_MS; t += VIDEO_LOAD_CHECK_MS) {
      await vi.advanceTimersByTimeAsync(VIDEO_LOAD_CHECK_MS)
      e.media[0].dispatchEvent(new Event('progress'))
    }
    expect(e.media[0].play).toHaveBeenCalledTimes(1)
    expect(console.error).toHaveBeenCalledTimes(1)
    expect(console.error).toHaveBeenCalledWith('[gpu_mode] 展品视频加载失败:', new Error('视频加载超时'))
  })

  it('a load superseded by the next exhibit stops waiting and logs nothing', async () => {
    const d = videoDisplay('loop')
    d.video.startVideoExhibit('main.mp4', '')
    await settle()
    d.video.stopVideoExhibit()
    await vi.advanceTimersByTimeAsync(VIDEO_LOAD_CHECK_MS)
    expect(vi.getTimerCount()).toBe(0)
    await vi.advanceTimersByTimeAsync(VIDEO_LOAD_LIMIT_MS)
    expect(console.error).not.toHaveBeenCalled()
  })

  it('a broken clip is logged once per visit, and only its load failure', async () => {
    const d = videoDisplay('loop')
    d.media[0].playFails = new DOMException('The operation is not supported.', 'NotSupportedError')
    for (let visit = 1; visit <= 2; visit++) {
      d.video.startVideoExhibit(`broken-${visit}.mp4`, '')
      await settle()
      d.media[0].fail()
      await settle()
      expect(d.media[0].play).toHaveBeenCalledTimes(visit)
      expect(console.error).toHaveBeenCalledTimes(visit)
      expect(console.error).toHaveBeenLastCalledWith('[gpu_mode] 展品视频加载失败:', new Error('视频加载失败'))
      d.video.stopVideoExhibit()
    }
    // A clip that loads but may not play is logged as such.
    d.media[0].playFails = new DOMException('denied', 'NotAllowedError')
    d.video.startVideoExhibit('fine.mp4', '')
    await settle()
    d.media[0].ready(5)
    await settle()
    expect(console.error).toHaveBeenLastCalledWith('[gpu_mode] 展品视频播放失败:', d.media[0].playFails)
  })

  it('a switch during a pending load: the late load changes nothing', async () => {
    const d = videoDisplay('loop')
    d.video.startVideoExhibit('main.mp4', '')
    await settle()
    d.video.stopVideoExhibit()
    d.media[0].ready(5)
    await settle()
    expect(d.media[0].play).not.toHaveBeenCalled()
    expect(d.state.videoState).toBe('idle')
    expect(d.state.videoShown).toBe(false)
  })

  it('volume and mute follow the configuration', async () => {
    const d = videoDisplay('loop')
    d.state.videoConfig = normalizeVideoConfig({ volume: 150 })
    d.video.startVideoExhibit('a.mp4', '')
    await settle()
    expect(d.media[0].volume).toBe(1)
    d.state.videoConfig = normalizeVideoConfig({ muted: true })
    d.video.startVideoExhibit('b.mp4', '')
    await settle()
    expect([d.media[1].muted, d.media[1].volume]).toEqual([true, 0])
  })
})

describe('sequence mode', () => {
  async function sequence() {
    const d = videoDisplay('sequence')
    d.video.startVideoExhibit('main.mp4', '')
    d.media[0].ready(10)
    await settle()
    return d
  }

  it('a slow drag of 360 px lands half-way, snaps at once and resumes 800 ms later', async () => {
    const d = await sequence()
    expect(d.video.playback.frameCount).toBe(300)
    d.video.events.onPointerDown(pointer(100, 1000))
    expect(d.state.videoState).toBe('sequence_dragging')
    d.video.events.onPointerMove(pointer(460, 1100))
    expect(d.video.playback.frame).toBeCloseTo(150)
    d.video.events.onPointerUp(pointer(460, 1300))
    expect(d.video.playback.velocity).toBe(0)
    expect(d.media[0].currentTime).toBe(5)
    expect(d.state.videoState).toBe('sequence_dragging')
    await vi.advanceTimersByTimeAsync(799)
    expect(d.state.videoState).toBe('sequence_dragging')
    await vi.advanceTimersByTimeAsync(1)
    expect(d.state.videoState).toBe('sequence_autoplay')
    expect(d.media[0].currentTime).toBe(5)
  })

  it('a flick turns on with inertia, slows below 6 frames/s, then resumes from that frame', async () => {
    const d = await sequence()
    d.video.events.onPointerDown(pointer(100, 1000))
    d.video.events.onPointerMove(pointer(150, 1010))
    d.video.events.onPointerMove(pointer(250, 1020))
    d.video.events.onPointerUp(pointer(250, 1025))
    expect(d.state.videoState).toBe('sequence_inertia')
    expect(Math.abs(d.video.playback.velocity)).toBeGreaterThan(6)
    await vi.advanceTimersByTimeAsync(3000)
    expect(Math.abs(d.video.playback.velocity)).toBeLessThan(6)
    expect(Number.isInteger(d.video.playback.frame)).toBe(true)
    await vi.advanceTimersByTimeAsync(800)
    expect(d.state.videoState).toBe('sequence_autoplay')
  })

  it('a click right after a drag does nothing; a touch still stops the auto loop', async () => {
    const d = videoDisplay('click')
    d.video.startVideoExhibit('main.mp4', '')
    d.media[0].ready(10)
    await settle()
    d.state.videoConfig.mode = 'sequence'
    d.video.events.onPointerDown(pointer(100, 1000))
    d.video.events.onPointerMove(pointer(140, 1100))
    d.video.events.onPointerUp(pointer(140, 1200))
    d.state.videoConfig.mode = 'click'
    d.state.videoState = 'click_waiting'
    d.video.events.onClick({ timeStamp: 1300 })
    expect(d.state.videoState).toBe('click_waiting')
    d.video.events.onClick({ timeStamp: 1400 })
    expect(d.state.videoState).toBe('click_playing')
  })

  it('a drag left past the first frame continues from the last frames', async () => {
    const d = await sequence()
    d.video.events.onPointerDown(pointer(500, 1000))
    d.video.events.onPointerMove(pointer(476, 1050))
    expect(d.video.playback.frame).toBeCloseTo(290)
  })
})

describe('load time limit', () => {
  // Each case: checks as [ms since the last check, signs or null for unchanged, progress event before it].
  const L = { idleMs: 10000, limitMs: 60000, checkMs: 1000 }
  const every = (n: number, ms = 1000, sign: (i: number) => string | null = () => null, event = false) =>
    Array.from({ length: n }, (_, i) => [ms, sign(i), event] as [number, string | null, boolean])
  it.each<[string, [number, string | null, boolean][], number | null]>([
    ['a silent load fails after the idle time', every(12), 10],
    ['progress events keep it going until the overall limit', every(70, 1000, () => null, true), 60],
    ['changed signs count as progress', every(70, 1000, (i) => `4/2/${i}`), 60],
    ['unchanged signs do not', every(12, 1000, () => '1/2/0'), 10],
    ['a page that stood still is charged two checks, not its stall', [...every(5), [30000, null, false], ...every(5)], 9],
    ['a clock that goes back charges nothing', [...every(5), [-5000, null, false], ...every(6)], 11],
  ])('%s', (_, checks, failsAt) => {
    let t = 0
    const watch = createLoadWatch(() => t, '1/2/0', L)
    let failed: number | null = null
    checks.forEach(([ms, signs, event], i) => {
      t += ms
      if (event) watch.progress()
      if (failed === null && watch.expired(signs ?? undefined)) failed = i + 1
    })
    expect(failed).toBe(failsAt)
  })
})
