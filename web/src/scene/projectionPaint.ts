// The contact projection's texture: three soft dark ellipses painted on a square canvas.
import { textureEdge, type FakeProjectionConfig } from './fakeProjectionConfig'

interface Ellipse {
  x: number
  y: number
  scaleX: number
  scaleY: number
  radius: number
  inner: number
  stops: [number, number][]
}

export function projectionEllipses(c: FakeProjectionConfig): Ellipse[] {
  return [
    {
      x: 0.5,
      y: c.wideOffsetY,
      scaleX: c.wideScaleX,
      scaleY: c.wideScaleY,
      radius: c.wideRadius,
      inner: 0.02,
      stops: [
        [0, c.wideAlphaCenter],
        [0.38, c.wideAlphaMid],
        [0.76, c.wideAlphaEdge],
        [1, 0],
      ],
    },
    {
      x: 0.5,
      y: c.coreOffsetY,
      scaleX: c.coreScaleX,
      scaleY: c.coreScaleY,
      radius: c.coreRadius,
      inner: 0.01,
      stops: [
        [0, c.coreAlphaCenter],
        [0.34, c.coreAlphaMid],
        [0.74, c.coreAlphaEdge],
        [1, 0],
      ],
    },
    {
      x: c.tailOffsetX,
      y: c.tailOffsetY,
      scaleX: c.tailScaleX,
      scaleY: c.tailScaleY,
      radius: c.tailRadius,
      inner: 0.02,
      stops: [
        [0, c.tailAlphaCenter],
        [0.48, c.tailAlphaMid],
        [1, 0],
      ],
    },
  ]
}

export type CanvasFactory = (edge: number) => HTMLCanvasElement

export const domCanvas: CanvasFactory = (edge) => {
  const canvas = document.createElement('canvas')
  canvas.width = canvas.height = edge
  return canvas
}

export function paintProjection(config: FakeProjectionConfig, makeCanvas: CanvasFactory = domCanvas): HTMLCanvasElement {
  const edge = textureEdge(config)
  const canvas = makeCanvas(edge)
  const ctx = canvas.getContext('2d')
  if (!ctx) return canvas
  ctx.clearRect(0, 0, edge, edge)
  for (const e of projectionEllipses(config)) {
    const radius = e.radius * edge
    ctx.save()
    ctx.translate(e.x * edge, e.y * edge)
    ctx.scale(e.scaleX, e.scaleY)
    const gradient = ctx.createRadialGradient(0, 0, e.inner * edge, 0, 0, radius)
    for (const [at, alpha] of e.stops) gradient.addColorStop(at, `rgba(0, 0, 0, ${alpha})`)
    ctx.fillStyle = gradient
    ctx.beginPath()
    ctx.arc(0, 0, radius, 0, Math.PI * 2)
    ctx.fill()
    ctx.restore()
  }
  return canvas
}
