import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  VIDEO_FAILED,
  VIDEO_TIMEOUT,
  fitBackgroundPlane,
  isVideoReady,
  mediaAspect,
  videoMediaKey,
  waitForVideoReady,
  type VideoLike,
} from '../../../src/scene/webgpu/backgroundMedia'

const heightAt = (d: number, fov = 50) => 2 * Math.tan((fov * Math.PI) / 360) * d

describe('fitBackgroundPlane', () => {
  it.each([
    // [case, far, view aspect, media aspect, distance, width / h, height / h]
    ['wide media is cropped at the sides', 100, 4 / 3, 4, 88, 4, 1],
    ['tall media is cropped at top and bottom', 100, 4 / 3, 0.5, 88, 4 / 3, 8 / 3],
    ['media of the view aspect fits exactly', 100, 2, 2, 88, 2, 1],
    ['unknown aspect counts as square', 100, 4 / 3, Number.NaN, 88, 4 / 3, 4 / 3],
    ['a near far plane keeps the plane at 10', 5, 1, 1, 10, 1, 1],
    ['a far far plane keeps the plane at 120', 1000, 1, 1, 120, 1, 1],
  ])('%s', (_, far, aspect, m, distance, w, h) => {
    const fit = fitBackgroundPlane({ fov: 50, aspect, far }, m)
    const unit = heightAt(distance)
    expect(fit.distance).toBeCloseTo(distance, 9)
    expect(fit.width / unit).toBeCloseTo(w, 9)
    expect(fit.height / unit).toBeCloseTo(h, 9)
  })

  it('always covers the whole view', () => {
    for (const m of [0.1, 0.75, 1, 1.7, 9]) {
      const fit = fitBackgroundPlane({ fov: 25, aspect: 16 / 9, far: 100 }, m)
      const h = heightAt(fit.distance, 25)
      expect(fit.height).toBeGreaterThanOrEqual(h - 1e-9)
      expect(fit.width).toBeGreaterThanOrEqual(h * (16 / 9) - 1e-9)
      expect(fit.width / fit.height).toBeCloseTo(m, 9)
    }
  })
})

describe('media sizes and keys', () => {
  it.each([
    ['video size first', { videoWidth: 1920, videoHeight: 1080, width: 10, height: 10 }, 1920 / 1080],
    ['image size', { width: 400, height: 100 }, 4],
    ['nothing known', {}, 1],
    ['no source', null, 1],
  ])('aspect: %s', (_, source, aspect) => {
    expect(mediaAspect(source)).toBeCloseTo(aspect, 9)
  })

  const video = (over: Partial<VideoLike & { src: string }> = {}) =>
    Object.assign(new EventTarget(), {
      readyState: 0,
      videoWidth: 0,
      videoHeight: 0,
      currentSrc: '',
      getAttribute: (name: string) => (name === 'src' ? (over.src ?? null) : null),
      ...over,
    }) as VideoLike

  it.each([
    ['the media src wins', ' a.mp4 ', { currentSrc: 'b.mp4', src: 'c.mp4' }, 'video:a.mp4:640x360'],
    ['then the current source', '', { currentSrc: 'b.mp4', src: 'c.mp4' }, 'video:b.mp4:640x360'],
    ['then the src attribute', undefined, { src: ' c.mp4 ' }, 'video:c.mp4:640x360'],
    ['else empty', undefined, {}, 'video::640x360'],
  ])('video key: %s', (_, src, over, key) => {
    expect(videoMediaKey(src, video({ videoWidth: 640, videoHeight: 360, ...over }))).toBe(key)
  })

  it.each([
    [2, 640, 360, true],
    [4, 640, 360, true],
    [1, 640, 360, false],
    [4, 0, 360, false],
    [4, 640, 0, false],
  ])('ready state %s at %sx%s is ready: %s', (readyState, videoWidth, videoHeight, ready) => {
    expect(isVideoReady(video({ readyState, videoWidth, videoHeight }))).toBe(ready)
  })
})

describe('waitForVideoReady', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  function element() {
    const target = new EventTarget() as EventTarget & VideoLike
    Object.assign(target, { readyState: 0, videoWidth: 0, videoHeight: 0 })
    const added: string[] = []
    const removed: string[] = []
    const add = target.addEventListener.bind(target)
    const remove = target.removeEventListener.bind(target)
    target.addEventListener = (type: string, fn: EventListenerOrEventListenerObject | null) => {
      added.push(type)
      add(type, fn)
    }
    target.removeEventListener = (type: string, fn: EventListenerOrEventListenerObject | null) => {
      removed.push(type)
      remove(type, fn)
    }
    return { target, added, removed }
  }

  it('answers at once for a ready element', async () => {
    const { target, added } = element()
    Object.assign(target, { readyState: 4, videoWidth: 2, videoHeight: 2 })
    await expect(waitForVideoReady(target)).resolves.toBeUndefined()
    expect(added).toEqual([])
  })

  it.each(['loadedmetadata', 'loadeddata', 'canplay', 'playing', 'resize'])('resolves on %s once a frame exists', async (type) => {
    vi.useFakeTimers()
    const { target, added, removed } = element()
    let done = false
    const p = waitForVideoReady(target).then(() => (done = true))
    target.dispatchEvent(new Event(type))
    await Promise.resolve()
    expect(done).toBe(false)
    Object.assign(target, { readyState: 2, videoWidth: 4, videoHeight: 3 })
    target.dispatchEvent(new Event(type))
    await p
    expect(done).toBe(true)
    expect([...removed].sort()).toEqual([...added].sort())
  })

  it('fails on the error event', async () => {
    vi.useFakeTimers()
    const { target } = element()
    const p = waitForVideoReady(target)
    target.dispatchEvent(new Event('error'))
    await expect(p).rejects.toThrow(VIDEO_FAILED)
  })

  it('fails after the timeout, not before', async () => {
    vi.useFakeTimers()
    const { target, added, removed } = element()
    let outcome: unknown = null
    waitForVideoReady(target).catch((e: Error) => (outcome = e.message))
    await vi.advanceTimersByTimeAsync(9999)
    expect(outcome).toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(outcome).toBe(VIDEO_TIMEOUT)
    expect([...removed].sort()).toEqual([...added].sort())
  })
})
