// The loader's model cache: least to most recently used, with protected entries never evicted.

// Holds the shown model and the neighbours the display preloads (previous and next), with room
// for one more, so that preloading never evicts the exhibit shown next.
export const MODEL_CACHE_CAPACITY = 4

export class ModelCache<M extends object> {
  private entries = new Map<string, { model: M }>()

  constructor(
    private readonly cachePathOf: (model: M) => string | null | undefined,
    readonly capacity = MODEL_CACHE_CAPACITY,
  ) {}

  get size(): number {
    return this.entries.size
  }

  has(path: string): boolean {
    return this.entries.has(path)
  }

  peek(path: string): M | undefined {
    return this.entries.get(path)?.model
  }

  // A hit becomes most recently used.
  touch(path: string): M | undefined {
    const entry = this.entries.get(path)
    if (!entry) return undefined
    this.entries.delete(path)
    this.entries.set(path, entry)
    return entry.model
  }

  set(path: string, model: M): void {
    this.entries.delete(path)
    this.entries.set(path, { model })
  }

  delete(path: string): void {
    this.entries.delete(path)
  }

  paths(): string[] {
    return [...this.entries.keys()]
  }

  models(): M[] {
    return [...this.entries.values()].map((e) => e.model)
  }

  // Evicts least recently used unprotected entries while above capacity; answers what went.
  trim(protectedModels: readonly (M | null | undefined)[], activePath: string | null): M[] {
    const protect = new Set<M>(protectedModels.filter((m): m is M => !!m))
    if (activePath !== null) {
      for (const { model } of this.entries.values()) if (this.cachePathOf(model) === activePath) protect.add(model)
    }
    const evicted: M[] = []
    while (this.entries.size > this.capacity) {
      const victim = [...this.entries.entries()].find(([, e]) => !protect.has(e.model))
      if (!victim) break
      this.entries.delete(victim[0])
      evicted.push(victim[1].model)
    }
    return evicted
  }

  clear(): M[] {
    const all = this.models()
    this.entries.clear()
    return all
  }
}
