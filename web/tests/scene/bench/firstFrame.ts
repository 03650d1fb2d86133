// How every contender confirms its first frame: a pixel read back from the drawing buffer at the
// view's centre (where each framing puts the model) is no longer transparent. Reading back waits
// until the drawing is done, which gl.finish() alone does not promise.
import { describeGlb, makeTexturedGlb, photoModel } from './texturedGlb'

type GL = WebGLRenderingContext | WebGL2RenderingContext

export function centreCovered(gl: GL): boolean {
  const pixel = new Uint8Array(4)
  gl.readPixels(gl.drawingBufferWidth >> 1, gl.drawingBufferHeight >> 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel)
  return pixel[3] > 0
}

export const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve))

// For a page that draws on its own animation frames: waits, frame by frame, until the read-back
// pixel shows `covered` (read after the page's own frame has been drawn).
export async function frameShowing(gl: () => GL, covered: boolean, limitMs = 120000): Promise<void> {
  const start = performance.now()
  for (;;) {
    await nextFrame()
    if (centreCovered(gl()) === covered) return
    if (performance.now() - start > limitMs) throw new Error(`no frame with the centre ${covered ? 'covered' : 'clear'}`)
  }
}

// A benchmark model file ("photo" or "current"), put on the test server; answers its URL, size
// and what it holds.
export async function publishTexturedGlb(name: 'photo' | 'current'): Promise<{ url: string; size: number; holds: string }> {
  const bytes = await makeTexturedGlb(name === 'photo' ? photoModel : {})
  const put = await fetch(`/fixtures/${name}.glb`, { method: 'PUT', body: bytes })
  if (!put.ok) throw new Error(`upload: ${put.status}`)
  return { url: `${location.origin}/fixtures/${name}.glb`, size: bytes.byteLength, holds: await describeGlb(bytes) }
}
