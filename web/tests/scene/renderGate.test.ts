import { describe, expect, it } from 'vitest'
import { createRenderGate, type RenderGate } from '../../src/scene/renderGate'

// A script of steps over one gate; `frame` answers whether that animation frame draws.
type Step = { begin: string } | { end: string } | { request: true } | { frame: number; draws: boolean; mode: 'full' | 'onDemand' }

function play(steps: Step[]): void {
  const gate: RenderGate = createRenderGate(100)
  const loads = new Map<string, number>()
  steps.forEach((step, i) => {
    const where = `step ${i} ${JSON.stringify(step)}`
    if ('begin' in step) loads.set(step.begin, gate.beginLoad())
    else if ('end' in step) gate.endLoad(loads.get(step.end)!)
    else if ('request' in step) gate.request()
    else {
      expect(gate.shouldRender(step.frame), where).toBe(step.draws)
      expect(gate.mode, where).toBe(step.mode)
    }
  })
}

describe('render gate', () => {
  it.each<[string, Step[]]>([
    [
      'no load: every frame draws the full chain',
      [
        { frame: 0, draws: true, mode: 'full' },
        { frame: 16, draws: true, mode: 'full' },
        { frame: 33, draws: true, mode: 'full' },
      ],
    ],
    [
      'loading: nothing drawn unless asked',
      [
        { frame: 0, draws: true, mode: 'full' },
        { begin: 'a' },
        { frame: 16, draws: false, mode: 'onDemand' },
        { frame: 500, draws: false, mode: 'onDemand' },
      ],
    ],
    [
      'loading: a request draws one frame, at most every interval',
      [
        { frame: 0, draws: true, mode: 'full' },
        { begin: 'a' },
        { request: true },
        { frame: 16, draws: false, mode: 'onDemand' },
        { frame: 100, draws: true, mode: 'onDemand' },
        { frame: 116, draws: false, mode: 'onDemand' },
        { request: true },
        { frame: 133, draws: false, mode: 'onDemand' },
        { frame: 200, draws: true, mode: 'onDemand' },
      ],
    ],
    [
      'first frame after the load is drawn at once, then the full chain every frame',
      [
        { frame: 0, draws: true, mode: 'full' },
        { begin: 'a' },
        { frame: 16, draws: false, mode: 'onDemand' },
        { end: 'a' },
        { frame: 33, draws: true, mode: 'full' },
        { frame: 50, draws: true, mode: 'full' },
      ],
    ],
    [
      'switch during a load: the overtaken load does not end the spell, the newest does',
      [
        { begin: 'a' },
        { frame: 0, draws: false, mode: 'onDemand' },
        { begin: 'b' },
        { end: 'a' },
        { frame: 16, draws: false, mode: 'onDemand' },
        { end: 'b' },
        { frame: 33, draws: true, mode: 'full' },
      ],
    ],
    [
      'the newest load settling first: the late older one changes nothing',
      [{ begin: 'a' }, { begin: 'b' }, { end: 'b' }, { frame: 0, draws: true, mode: 'full' }, { end: 'a' }, { frame: 16, draws: true, mode: 'full' }],
    ],
    [
      'a request made before the load is not kept for it',
      [{ request: true }, { frame: 0, draws: true, mode: 'full' }, { begin: 'a' }, { frame: 200, draws: false, mode: 'onDemand' }],
    ],
  ])('%s', (_name, steps) => play(steps))

  it('a failed load ends the spell too, and the failure reaches the caller', async () => {
    const gate = createRenderGate(100)
    let fail!: (e: Error) => void
    const load = gate.during(new Promise((_, reject) => (fail = reject)))
    expect([gate.shouldRender(0), gate.mode]).toEqual([false, 'onDemand'])
    fail(new Error('broken file'))
    await expect(load).rejects.toThrow('broken file')
    expect([gate.shouldRender(16), gate.mode]).toEqual([true, 'full'])
  })

  // Work that waits for the gate (a neighbour's preload) starts neither during a load nor before
  // the frame that shows the load's result has been drawn.
  it.each<[string, Step[], number]>([
    ['no load: at the next frame', [{ frame: 0, draws: true, mode: 'full' }], 0],
    [
      'during a load: only after the first full frame after it',
      [
        { begin: 'a' },
        { frame: 0, draws: false, mode: 'onDemand' },
        { request: true },
        { frame: 200, draws: true, mode: 'onDemand' },
        { end: 'a' },
        { frame: 216, draws: true, mode: 'full' },
        { frame: 233, draws: true, mode: 'full' },
      ],
      6,
    ],
    [
      'a newer load started before the first frame: after its own first frame',
      [
        { begin: 'a' },
        { end: 'a' },
        { begin: 'b' },
        { frame: 0, draws: true, mode: 'onDemand' },
        { frame: 16, draws: false, mode: 'onDemand' },
        { end: 'b' },
        { frame: 33, draws: true, mode: 'full' },
        { frame: 50, draws: true, mode: 'full' },
      ],
      7,
    ],
  ])('settled, %s', async (_name, steps, releasedAt) => {
    const gate = createRenderGate(100)
    const loads = new Map<string, number>()
    let settled = false
    void gate.settled().then(() => (settled = true))
    for (const [i, step] of steps.entries()) {
      if ('begin' in step) loads.set(step.begin, gate.beginLoad())
      else if ('end' in step) gate.endLoad(loads.get(step.end)!)
      else if ('request' in step) gate.request()
      else expect(gate.shouldRender(step.frame)).toBe(step.draws)
      await Promise.resolve()
      expect(settled, `after step ${i}`).toBe(i >= releasedAt)
    }
  })
})
