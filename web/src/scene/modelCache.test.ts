import { describe, expect, it } from 'vitest'
import { MODEL_CACHE_CAPACITY, ModelCache } from './modelCache'

type M = { path: string }
const model = (path: string): M => ({ path })
const fill = (paths: string[]) => {
  const cache = new ModelCache<M>()
  const models = new Map(paths.map((p) => [p, model(p)]))
  for (const [p, m] of models) cache.set(p, m)
  return { cache, models }
}

describe('model cache', () => {
  it('holds the shown model and both preloaded neighbours plus one', () => {
    expect(MODEL_CACHE_CAPACITY).toBe(4)
    // The display shows b, preloads a and c; then the user moves to c and d is preloaded.
    const { cache, models } = fill(['b', 'a', 'c', 'x', 'd'])
    const evicted = cache.trim([models.get('c')], 'c')
    expect(evicted.map((m) => m.path)).toEqual(['b'])
    expect(cache.paths()).toEqual(['a', 'c', 'x', 'd'])
  })

  it.each([
    ['least recently used goes first', ['a', 'b', 'c', 'd', 'e'], [], null, [], ['a']],
    ['a hit moves an entry to the end', ['a', 'b', 'c', 'd', 'e'], [], null, ['a'], ['b']],
    ['protected models stay', ['a', 'b', 'c', 'd', 'e'], ['a'], null, [], ['b']],
    ['the active path stays', ['a', 'b', 'c', 'd', 'e'], [], 'a', [], ['b']],
    ['only protected entries left: holds more', ['a', 'b', 'c', 'd', 'e'], ['a', 'b', 'c', 'd', 'e'], null, [], []],
    ['at capacity nothing goes', ['a', 'b', 'c', 'd'], [], null, [], []],
  ])('%s', (_, paths, protect, active, touched, expected) => {
    const { cache, models } = fill(paths)
    for (const t of touched) cache.touch(t)
    const evicted = cache.trim(protect.map((p) => models.get(p)), active)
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
})
