// The loader's model cache: least to most recently used, with protected entries never evicted.

// The shown model and the two next neighbours the display preloads; the previous neighbour is
// preloaded only when there is room (see roomFor), so that preloading never evicts the exhibit
// shown next.
export const MODEL_CACHE_CAPACITY = 3

// Budget of the cached models' resident bytes (residentBytes: real memory of the web process under
// software GL), the shown one included: a screen left running holds at most this much in models,
// whatever their count. A switch back to an evicted exhibit loads its model again; the shown and
// protected models stay even beyond it. The web process holds about 850-1,000 MiB before any model
// (the scene's full-screen render targets alone about 440 MiB under software GL); this keeps it
// under 1.5 GiB with the cached models and the one loading beside them.
export const MODEL_CACHE_BUDGET_BYTES = 256 * 1048576

export class ModelCache<M extends object> {
  // Map order is the use order: first is least recently used.
  private entries = new Map<string, M>()
  private sizes = new Map<string, number>()
  // Last measured size of every path seen, kept after eviction: a preload knows whether it fits.
  private measured = new Map<string, number>()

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
    const size = known ?? this.sizeOf(model)
    this.sizes.set(path, size)
    this.measured.set(path, size)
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

  // Whether the path's model could stay beside the protected ones (by its size when it was here
  // before): a preload that could not is not worth loading, as the trim after it would release it
  // at once.
  roomFor(path: string, protectedModels: readonly (M | null | undefined)[], activePath: string | null): boolean {
    const protect = this.protectedSet(protectedModels, activePath)
    let bytes = 0
    let count = 0
    for (const [path, model] of this.entries)
      if (protect.has(model)) {
        count++
        bytes += this.sizes.get(path) ?? 0
      }
    const need = this.measured.get(path)
    return count < this.capacity && (need === undefined ? bytes < this.budgetBytes : bytes + need <= this.budgetBytes)
  }

  private protectedSet(protectedModels: readonly (M | null | undefined)[], activePath: string | null): Set<M> {
    const protect = new Set<M>(protectedModels.filter((m): m is M => !!m))
    const active = activePath === null ? undefined : this.entries.get(activePath)
    if (active) protect.add(active)
    return protect
  }

  // Evicts least recently used unprotected entries while above the capacity or the byte budget;
  // answers what went.
  trim(protectedModels: readonly (M | null | undefined)[], activePath: string | null): M[] {
    return this.evictFor(0, 0, this.protectedSet(protectedModels, activePath))
  }

  // Before a load of `path`, when its size is known from an earlier load: evicts least recently
  // used unprotected entries until it fits, so that the page never holds the outgoing models and
  // the incoming one at once.
  makeRoom(path: string, protectedModels: readonly (M | null | undefined)[], activePath: string | null): M[] {
    const need = this.measured.get(path)
    if (need === undefined || this.entries.has(path)) return []
    return this.evictFor(1, need, this.protectedSet(protectedModels, activePath))
  }

  // Evicts least recently used unprotected entries until `count` more entries of `need` bytes
  // fit within the capacity and the budget, or only protected entries are left.
  private evictFor(count: number, need: number, protect: Set<M>): M[] {
    const evicted: M[] = []
    let bytes = this.bytes
    while (this.entries.size + count > this.capacity || bytes + need > this.budgetBytes) {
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
