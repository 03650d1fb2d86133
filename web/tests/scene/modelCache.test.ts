import { describe, expect, it } from 'vitest'
import { MODEL_CACHE_BUDGET_BYTES, MODEL_CACHE_CAPACITY, ModelCache } from '../../src/scene/modelCache'

type M = { path: string }
const model = (path: string): M => ({ path })
const fill = (paths: string[]) => {
  const cache = new ModelCache<M>()
  const models = new Map(paths.map((p) => [p, model(p)]))
  for (const [p, m] of models) cache.set(p, m)
  return { cache, models }
}
// Entries with sizes in MiB, in a cache of the usual count and a budget of 10 MiB.
const MiB = 1048576
const fillSized = (entries: [string, number][]) => {
  const sizes = new Map(entries.map(([p, mb]) => [p, mb * MiB]))
  const cache = new ModelCache<M>(MODEL_CACHE_CAPACITY, 10 * MiB, (m) => sizes.get(m.path) ?? 0)
  const models = new Map(entries.map(([p]) => [p, model(p)]))
  for (const [p, m] of models) cache.set(p, m)
  return { cache, models, sizes }
}

describe('model cache', () => {
  it('holds the shown model and the two next neighbours', () => {
    expect(MODEL_CACHE_CAPACITY).toBe(3)
    // The display shows b and has preloaded c and d; the loop moves on to c and preloads e.
    const { cache, models } = fill(['b', 'c', 'd', 'e'])
    const evicted = cache.trim([models.get('d'), models.get('e')], 'c')
    expect(evicted.map((m) => m.path)).toEqual(['b'])
    expect(cache.paths()).toEqual(['c', 'd', 'e'])
  })

  // Sizes in MiB; a budget of 10 MiB. A preload is worth loading only when it could stay.
  it.each<[string, [string, number][], string[], string | null, boolean]>([
    ['nothing cached', [], [], null, true],
    [
      'the shown model and one kept neighbour leave room',
      [
        ['a', 3],
        ['b', 3],
      ],
      ['b'],
      'a',
      true,
    ],
    [
      'unprotected entries do not count: they would go',
      [
        ['a', 3],
        ['x', 3],
        ['y', 3],
      ],
      [],
      'a',
      true,
    ],
    [
      'the shown model and two kept neighbours fill the count',
      [
        ['a', 1],
        ['b', 1],
        ['c', 1],
      ],
      ['b', 'c'],
      'a',
      false,
    ],
    [
      'the kept models fill the budget',
      [
        ['a', 6],
        ['b', 4],
      ],
      ['b'],
      'a',
      false,
    ],
    [
      'a model measured before fits beside the kept ones',
      [
        ['a', 6],
        ['n', 4],
      ],
      [],
      'a',
      true,
    ],
    [
      'a model measured before does not fit beside the kept ones',
      [
        ['a', 6],
        ['n', 5],
      ],
      [],
      'a',
      false,
    ],
  ])('room for a preload of n: %s', (_, entries, protect, active, room) => {
    const { cache, models } = fillSized(entries)
    // n was cached once and has gone since.
    cache.delete('n')
    expect(
      cache.roomFor(
        'n',
        protect.map((p) => models.get(p)),
        active,
      ),
    ).toBe(room)
  })

  it.each([
    ['least recently used goes first', ['a', 'b', 'c', 'd', 'e'], [], null, [], ['a', 'b']],
    ['a hit moves an entry to the end', ['a', 'b', 'c', 'd', 'e'], [], null, ['a'], ['b', 'c']],
    ['protected models stay', ['a', 'b', 'c', 'd', 'e'], ['a'], null, [], ['b', 'c']],
    ['the active path stays', ['a', 'b', 'c', 'd', 'e'], [], 'a', [], ['b', 'c']],
    ['only protected entries left: holds more', ['a', 'b', 'c', 'd', 'e'], ['a', 'b', 'c', 'd', 'e'], null, [], []],
    ['at capacity nothing goes', ['a', 'b', 'c'], [], null, [], []],
  ])('%s', (_, paths, protect, active, touched, expected) => {
    const { cache, models } = fill(paths)
    for (const t of touched) cache.touch(t)
    const evicted = cache.trim(
      protect.map((p) => models.get(p)),
      active,
    )
    expect(evicted.map((m) => m.path)).toEqual(expected)
    expect(cache.size).toBe(paths.length - expected.length)
  })

  it('replaces an entry in place and clears', () => {
    const { cache } = fill(['a', 'b'])
    const fresh = model('a')
    cache.set('a', fresh)
    expect(cache.paths()).toEqual(['b', 'a'])
    expect(cache.peek('a')).toBe(fresh)
    expect(cache.clear()).toHaveLength(2)
    expect(cache.size).toBe(0)
  })

  // Sizes in MiB; a budget of 10 MiB.
  it.each<[string, [string, number][], string[], string | null, string[]]>([
    [
      'within both limits nothing goes',
      [
        ['a', 3],
        ['b', 3],
        ['c', 3],
      ],
      [],
      null,
      [],
    ],
    [
      'over the budget the least recently used go until it fits',
      [
        ['a', 4],
        ['b', 4],
        ['c', 4],
      ],
      [],
      null,
      ['a'],
    ],
    [
      'a large newcomer may push out several',
      [
        ['a', 2],
        ['b', 2],
        ['d', 9],
      ],
      [],
      null,
      ['a', 'b'],
    ],
    [
      'the shown model stays even alone above the budget',
      [
        ['a', 4],
        ['b', 12],
      ],
      [],
      'b',
      ['a'],
    ],
    [
      'protected models stay, the unprotected newest goes',
      [
        ['a', 5],
        ['b', 4],
        ['c', 4],
      ],
      ['a', 'b'],
      null,
      ['c'],
    ],
  ])('budget: %s', (_, entries, protect, active, expected) => {
    const { cache, models, sizes } = fillSized(entries)
    const evicted = cache.trim(
      protect.map((p) => models.get(p)),
      active,
    )
    expect(evicted.map((m) => m.path)).toEqual(expected)
    expect(cache.bytes).toBe([...sizes].filter(([p]) => !expected.includes(p)).reduce((n, [, b]) => n + b, 0))
  })

  // Sizes in MiB; a budget of 10 MiB. n was cached once (so its size is known) and has gone; a
  // load of it first evicts what the trim after it would: the outgoing models never stay beside it.
  it.each<[string, [string, number][], number | null, string[], string | null, string[]]>([
    [
      'n never loaded: its size is unknown, nothing goes',
      [
        ['a', 4],
        ['b', 4],
      ],
      null,
      [],
      'a',
      [],
    ],
    [
      'n fits beside what is cached: nothing goes',
      [
        ['a', 4],
        ['b', 2],
      ],
      4,
      [],
      'a',
      [],
    ],
    [
      'the least recently used go until n fits',
      [
        ['a', 4],
        ['b', 2],
        ['c', 3],
      ],
      4,
      [],
      'c',
      ['a'],
    ],
    [
      'a large n pushes out several',
      [
        ['a', 2],
        ['b', 2],
        ['c', 3],
      ],
      6,
      [],
      'c',
      ['a', 'b'],
    ],
    [
      'the shown and protected models stay though n does not fit',
      [
        ['a', 6],
        ['b', 3],
      ],
      6,
      ['b'],
      'a',
      [],
    ],
    [
      'at the count one goes though the bytes fit',
      [
        ['a', 1],
        ['b', 1],
        ['c', 1],
      ],
      1,
      [],
      'c',
      ['a'],
    ],
  ])('room before a load of n: %s', (_, entries, n, protect, active, expected) => {
    const { cache, models, sizes } = fillSized(n === null ? entries : [['n', n], ...entries])
    cache.delete('n')
    const evicted = cache.makeRoom(
      'n',
      protect.map((p) => models.get(p)),
      active,
    )
    expect(evicted.map((m) => m.path)).toEqual(expected)
    // What stays is what the trim after the load keeps, the shown and protected models and n.
    cache.set('n', model('n'))
    const after = cache.trim([...protect.map((p) => models.get(p)), cache.peek('n')], active)
    expect(after).toEqual([])
    expect(cache.bytes).toBe([...sizes].filter(([p]) => !expected.includes(p)).reduce((t, [, b]) => t + b, 0))
  })

  it('makes no room for a path that is cached', () => {
    const { cache } = fillSized([
      ['a', 8],
      ['b', 8],
    ])
    expect(cache.makeRoom('a', [], null)).toEqual([])
  })

  it('measures an entry once, when it comes in, and forgets it when it goes', () => {
    let measured = 0
    const cache = new ModelCache<M>(4, 100, () => (measured++, 10))
    const a = model('a')
    cache.set('a', a)
    cache.touch('a')
    cache.set('a', a)
    expect([measured, cache.bytes]).toEqual([1, 10])
    cache.delete('a')
    expect(cache.bytes).toBe(0)
    expect(MODEL_CACHE_BUDGET_BYTES).toBe(256 * 1048576)
  })
})
