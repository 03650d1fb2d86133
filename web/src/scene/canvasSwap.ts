// A canvas that had one kind of context cannot take the other: switching renderer puts a fresh
// copy of the element in its place, and the page's own listeners are told about the new one.
import type { SceneCanvasRef } from './displayScene'

export function createCanvasSwap(canvasRef: SceneCanvasRef) {
  const listeners = new Set<(canvas: HTMLCanvasElement) => void>()
  return {
    onCanvasReplaced(listener: (canvas: HTMLCanvasElement) => void): () => void {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    swap(): void {
      const old = canvasRef.value
      if (!old || !old.parentNode) return
      const fresh = document.createElement('canvas')
      for (const attr of Array.from(old.attributes)) fresh.setAttribute(attr.name, attr.value)
      fresh.className = old.className
      fresh.style.cssText = old.style.cssText
      old.parentNode.replaceChild(fresh, old)
      canvasRef.value = fresh
      for (const listener of listeners) listener(fresh)
    },
  }
}
