// The engine-alone contender's page: the bare scene on the page's canvas.
import { makeBareScene } from './bareScene'
import { publishTexturedGlb } from './firstFrame'

const { run, frameTime } = makeBareScene(document.querySelector('canvas')!)

Object.assign(window, { bench: { run, frameTime, publishTexturedGlb } })
export const ready = Promise.resolve()
