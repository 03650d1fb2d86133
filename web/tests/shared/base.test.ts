import { describe, expect, it } from 'vitest'
import { clamp, concurrencyLimit, isObject } from '../../src/shared/base'

describe('isObject', () => {
  it.each([
    [{}, true],
    [{ a: 1 }, true],
    [Object.create(null), true],
    [new Date(0), true],
    [[], false],
    [[1, 2], false],
    [null, false],
    [undefined, false],
    [0, false],
    ['{}', false],
    [true, false],
    [() => ({}), false],
  ])('isObject(%o) = %s', (value, expected) => {
    expect(isObject(value)).toBe(expected)
  })
})

describe('clamp', () => {
  it.each([
    [5, 0, 10, 5],
    [-1, 0, 10, 0],
    [11, 0, 10, 10],
    [0, 0, 10, 0],
    [10, 0, 10, 10],
    [Infinity, 0.05, 0.95, 0.95],
    [-Infinity, 6, 48, 6],
    [NaN, 0, 1, NaN],
    [5, 10, 0, 0], // min above max: max wins
    [-5, 10, 0, 0],
    [-0.5, -1, 1, -0.5],
  ])('clamp(%s, %s, %s) = %s', (value, min, max, expected) => {
    expect(clamp(value, min, max)).toBe(expected)
  })
})

function deferred() {
  let resolve!: () => void
  let reject!: (e: Error) => void
  const promise = new Promise<void>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const settle = () => new Promise((r) => setTimeout(r, 0))

describe('concurrencyLimit', () => {
  it('runs at most max works at once and starts the waiting ones in the order given', async () => {
    const slot = concurrencyLimit(2)
    const gates = [deferred(), deferred(), deferred(), deferred()]
    const started: number[] = []
    let peak = 0
    const runs = gates.map((gate, i) =>
      slot(async () => {
        started.push(i)
        peak = Math.max(peak, slot.running())
        await gate.promise
        return i * 10
      }),
    )
    await settle()
    expect(started).toEqual([0, 1])
    gates[1].resolve()
    await settle()
    expect(started).toEqual([0, 1, 2])
    gates[0].resolve()
    gates[2].resolve()
    gates[3].resolve()
    expect(await Promise.all(runs)).toEqual([0, 10, 20, 30])
    expect(peak).toBe(2)
    expect(slot.running()).toBe(0)
  })

  it('a failing work passes its error on and frees its place for the next', async () => {
    const slot = concurrencyLimit(1)
    const first = deferred()
    const failing = slot(() => first.promise)
    const next = slot(async () => 'ran')
    first.reject(new Error('boom'))
    await expect(failing).rejects.toThrow('boom')
    await expect(next).resolves.toBe('ran')
    expect(slot.running()).toBe(0)
  })
})
