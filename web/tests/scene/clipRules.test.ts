import { AnimationClip, NumberKeyframeTrack } from 'three'
import { describe, expect, it } from 'vitest'
import { cutPlusClips, parseFrameList, plusSourceClip, readAnimConfig } from '../../src/scene/clipRules'

// One value per frame, frames 0..n-1 at 30 fps; the value is the frame number.
function frameClip(name: string, frames: number, fps = 30, track = '.position[x]'): AnimationClip {
  const times = Array.from({ length: frames }, (_, i) => i / fps)
  const values = Array.from({ length: frames }, (_, i) => i)
  return new AnimationClip(name, -1, [new NumberKeyframeTrack(track, times, values)])
}

describe('animation configuration', () => {
  it.each([
    ['none', null, false],
    ['defaults', { fps: 30, spite: [1, 50, 51, 100], idel: [101, 200] }, true],
    ['JSON text lists', { fps: 30, spite: '[1,50,51,100]', idel: '[101,200]' }, true],
    ['fps 0', { fps: 0, spite: [1, 50, 51, 100], idel: [101, 200] }, false],
    ['fps missing', { spite: [1, 50, 51, 100], idel: [101, 200] }, false],
    ['short spite', { fps: 30, spite: [1, 50, 51], idel: [101, 200] }, false],
    ['short idel', { fps: 30, spite: [1, 50, 51, 100], idel: [101] }, false],
    ['bad JSON', { fps: 30, spite: '[1,50', idel: [101, 200] }, false],
  ])('%s: plus mode %s', (_, config, plus) => {
    expect(readAnimConfig(config).isPlusMode).toBe(plus)
  })

  it('parses JSON text lists', () => {
    expect(parseFrameList('[1,50,51,100]')).toEqual([1, 50, 51, 100])
    expect(parseFrameList('{"a":1}')).toBeNull()
  })
})

describe('plus clip cutting', () => {
  it('cuts the default ranges of a 200-frame clip into inclusive frame spans', () => {
    const clips = cutPlusClips([frameClip('all', 200)], 30, [1, 50, 51, 100], [101, 200])
    const span = (c: AnimationClip) => {
      const t = c.tracks[0]
      return [t.values[0], t.values[t.values.length - 1], t.times[0], c.name]
    }
    expect(span(clips.disassemble)).toEqual([0, 49, 0, 'disassemble'])
    expect(span(clips.assemble)).toEqual([50, 99, 0, 'assemble'])
    expect(span(clips.idle)).toEqual([100, 199, 0, 'idle'])
    expect(clips.idle.duration).toBeCloseTo(99 / 30)
  })

  it('drops tracks without keyframes in the range', () => {
    const clip = new AnimationClip('two', -1, [
      new NumberKeyframeTrack('.position[x]', [0, 1, 2], [0, 1, 2]),
      new NumberKeyframeTrack('.position[y]', [5, 6], [5, 6]),
    ])
    const { disassemble } = cutPlusClips([clip], 1, [1, 3, 4, 6], [6, 7])
    expect(disassemble.tracks.map((t) => t.name)).toEqual(['.position[x]'])
  })

  it('cuts several clips from the first one, limited to the longest length', () => {
    const source = plusSourceClip([frameClip('a', 300), frameClip('b', 121, 30, '.position[y]')], 30)
    expect(source.name).toBe('merged')
    expect(source.tracks.map((t) => t.name)).toEqual(['.position[x]'])
    const last = source.tracks[0].values
    expect(last[last.length - 1]).toBe(298) // the duration ends on frame 299, which is excluded
    const single = frameClip('only', 10)
    expect(plusSourceClip([single], 30)).toBe(single)
  })
})
