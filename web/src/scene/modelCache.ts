// The loader's model cache: least to most recently used, with protected entries never evicted.

// Holds the shown model and the neighbours the display preloads (previous and next), with room
// for one more, so that preloading never evicts the exhibit shown next.
export const MODEL_CACHE_CAPACITY = 4

export class ModelCache<M extends object> {
  // Map order is the use order: first is least recently used.
  private entries = new Map<string, M>()

  constructor(readonly capacity = MODEL_CACHE_CAPACITY) {}

  get size(): number {
    return this.entries.size
  }

  has(path: string): boolean {
    return this.entries.has(path)
  }

  peek(path: string): M | undefined {
    return this.entries.get(path)
  }

  // A hit becomes most recently used.
  touch(path: string): M | undefined {
    const model = this.entries.get(path)
    if (model === undefined) return undefined
    this.set(path, model)
    return model
  }

  set(path: string, model: M): void {
    this.entries.delete(path)
    this.entries.set(path, model)
  }

  delete(path: string): void {
    this.entries.delete(path)
  }

  paths(): string[] {
    return [...this.entries.keys()]
  }

  models(): M[] {
    return [...this.entries.values()]
  }

  // Evicts least recently used unprotected entries while above capacity; answers what went.
  trim(protectedModels: readonly (M | null | undefined)[], activePath: string | null): M[] {
    const protect = new Set<M>(protectedModels.filter((m): m is M => !!m))
    const active = activePath === null ? undefined : this.entries.get(activePath)
    if (active) protect.add(active)
    const evicted: M[] = []
    while (this.entries.size > this.capacity) {
      const victim = [...this.entries].find(([, model]) => !protect.has(model))
      if (!victim) break
      this.entries.delete(victim[0])
      evicted.push(victim[1])
    }
    return evicted
  }

  clear(): M[] {
    const all = this.models()
    this.entries.clear()
    return all
  }
}
