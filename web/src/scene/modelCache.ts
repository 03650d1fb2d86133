// The loader's model cache: least to most recently used, with protected entries never evicted.

// Holds the shown model and the neighbours the display preloads (previous and next), with room
// for one more, so that preloading never evicts the exhibit shown next.
export const MODEL_CACHE_CAPACITY = 4

// Budget of the cached models' estimated resident bytes (residentBytes), the shown one included:
// a screen left running holds at most this much in models, whatever their count, which with the
// page's own ~0.7 GiB keeps the web process under 1.5 GiB. A switch back to an evicted exhibit
// loads its model again; the shown and protected models stay even beyond the budget.
export const MODEL_CACHE_BUDGET_BYTES = 512 * 1048576

export class ModelCache<M extends object> {
  // Map order is the use order: first is least recently used.
  private entries = new Map<string, M>()
  private sizes = new Map<string, number>()

  constructor(
    readonly capacity = MODEL_CACHE_CAPACITY,
    readonly budgetBytes = MODEL_CACHE_BUDGET_BYTES,
    private readonly sizeOf: (model: M) => number = () => 0,
  ) {}

  // Estimated bytes of all entries.
  get bytes(): number {
    let total = 0
    for (const size of this.sizes.values()) total += size
    return total
  }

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
    const known = this.entries.get(path) === model ? this.sizes.get(path) : undefined
    this.entries.delete(path)
    this.entries.set(path, model)
    this.sizes.set(path, known ?? this.sizeOf(model))
  }

  delete(path: string): void {
    this.entries.delete(path)
    this.sizes.delete(path)
  }

  paths(): string[] {
    return [...this.entries.keys()]
  }

  models(): M[] {
    return [...this.entries.values()]
  }

  // Evicts least recently used unprotected entries while above the capacity or the byte budget;
  // answers what went.
  trim(protectedModels: readonly (M | null | undefined)[], activePath: string | null): M[] {
    const protect = new Set<M>(protectedModels.filter((m): m is M => !!m))
    const active = activePath === null ? undefined : this.entries.get(activePath)
    if (active) protect.add(active)
    const evicted: M[] = []
    let bytes = this.bytes
    while (this.entries.size > this.capacity || bytes > this.budgetBytes) {
      const victim = [...this.entries].find(([, model]) => !protect.has(model))
      if (!victim) break
      bytes -= this.sizes.get(victim[0]) ?? 0
      this.delete(victim[0])
      evicted.push(victim[1])
    }
    return evicted
  }

  clear(): M[] {
    const all = this.models()
    this.entries.clear()
    this.sizes.clear()
    return all
  }
}
