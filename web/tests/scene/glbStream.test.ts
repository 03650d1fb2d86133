import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { EarlyImages, LOADER_BITMAP_OPTIONS, readBody } from '../../src/scene/glbStream'

// A GLB with the given document and binary chunk (both padded to four bytes).
function glb(doc: unknown, bin: Uint8Array, { magic = 0x46546c67, binType = 0x004e4942 } = {}): Uint8Array<ArrayBuffer> {
  let json = JSON.stringify(doc)
  while (json.length % 4) json += ' '
  const binLength = Math.ceil(bin.length / 4) * 4
  const out = new Uint8Array(28 + json.length + binLength)
  const view = new DataView(out.buffer)
  view.setUint32(0, magic, true)
  view.setUint32(4, 2, true)
  view.setUint32(8, out.length, true)
  view.setUint32(12, json.length, true)
  view.setUint32(16, 0x4e4f534a, true)
  out.set(new TextEncoder().encode(json), 20)
  view.setUint32(20 + json.length, binLength, true)
  view.setUint32(24 + json.length, binType, true)
  out.set(bin, 28 + json.length)
  return out
}

// Three images of 4 bytes each in the binary chunk, at 0, 8 and 16.
const bin = Uint8Array.from({ length: 20 }, (_, i) => i)
const images = (extra: Record<string, unknown> = {}) => ({
  asset: { version: '2.0' },
  buffers: [{ byteLength: 20 }],
  bufferViews: [
    { buffer: 0, byteOffset: 0, byteLength: 4 },
    { buffer: 0, byteOffset: 8, byteLength: 4 },
    { buffer: 0, byteOffset: 16, byteLength: 4 },
  ],
  images: [
    { bufferView: 2, mimeType: 'image/png' },
    { bufferView: 0, mimeType: 'image/jpeg' },
    { bufferView: 1, mimeType: 'image/jpeg' },
  ],
  ...extra,
})

interface Decode {
  bytes: number[]
  type: string
  options: ImageBitmapOptions
  bitmap: { close: ReturnType<typeof vi.fn> }
}
let decodes: Decode[]

beforeEach(() => {
  decodes = []
  vi.stubGlobal('createImageBitmap', async (blob: Blob, options: ImageBitmapOptions) => {
    const decode: Decode = { bytes: [], type: blob.type, options, bitmap: { close: vi.fn() } }
    decodes.push(decode)
    decode.bytes = [...new Uint8Array(await blob.arrayBuffer())]
    return decode.bitmap
  })
})
afterEach(() => vi.unstubAllGlobals())

// Feeds the file in stretches ending at each of `cuts` and at its end; answers the image indexes
// decoding after each stretch.
function feedInStretches(bytes: Uint8Array<ArrayBuffer>, cuts: number[], early = new EarlyImages()) {
  const started: number[][] = []
  let from = 0
  for (const to of [...cuts, bytes.length]) {
    early.feed(bytes.slice(from, to))
    from = to
    started.push([0, 1, 2].filter((i) => early.has(i)))
  }
  return { early, started }
}

describe('EarlyImages', () => {
  it('starts each image once all of its bytes are in, in the order they complete, and answers the whole file', async () => {
    const file = glb(images(), bin)
    const binStart = file.length - 20
    // Stretches that cut the header, the document and the images.
    const { early, started } = feedInStretches(file, [10, binStart - 3, binStart, binStart + 2, binStart + 4, binStart + 11, binStart + 12])
    expect(started).toEqual([[], [], [], [], [1], [1], [1, 2], [0, 1, 2]])
    expect(new Uint8Array(early.body())).toEqual(file)
    await Promise.all([0, 1, 2].map((i) => early.take(i)))
    expect(decodes.map((d) => [d.type, d.bytes])).toEqual([
      ['image/jpeg', [0, 1, 2, 3]],
      ['image/jpeg', [8, 9, 10, 11]],
      ['image/png', [16, 17, 18, 19]],
    ])
    expect(decodes.every((d) => d.options === LOADER_BITMAP_OPTIONS)).toBe(true)
  })

  it.each([
    ['not a GLB', glb(images(), bin, { magic: 0x12345678 })],
    ['no binary chunk', glb(images(), bin, { binType: 0x11111111 })],
    [
      'a document that does not parse',
      (() => {
        const f = glb(images(), bin)
        f[21] = 0x7b
        return f
      })(),
    ],
    ['images in an external buffer', glb(images({ buffers: [{ uri: 'data.bin', byteLength: 20 }] }), bin)],
    [
      'a view past the binary chunk',
      glb(images({ bufferViews: [{ buffer: 0, byteOffset: 18, byteLength: 8 }], images: [{ bufferView: 0, mimeType: 'image/png' }] }), bin),
    ],
    [
      'a view of another buffer',
      glb(images({ bufferViews: [{ buffer: 1, byteLength: 4 }], images: [{ bufferView: 0, mimeType: 'image/png' }] }), bin),
    ],
    [
      'a type the loader decodes otherwise',
      glb(images({ images: [{ bufferView: 0, mimeType: 'image/ktx2' }, { bufferView: 1 }, { uri: 'a.png' }] }), bin),
    ],
  ])('leaves the images to the loader for %s', (_, file) => {
    const { started } = feedInStretches(file, [12, 30])
    expect(started.at(-1)).toEqual([])
    expect(decodes).toEqual([])
  })

  it('hands a picture over once and closes those nobody took', async () => {
    const { early } = feedInStretches(glb(images(), bin), [])
    const taken = await early.take(1)
    expect(early.take(1)).toBeUndefined()
    early.release()
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(decodes.map((d) => d.bitmap.close.mock.calls.length)).toEqual([0, 1, 1])
    expect(taken).toBe(decodes[0].bitmap)
    expect(early.has(0)).toBe(false)
  })
})

describe('readBody', () => {
  const stream = (chunks: Uint8Array[]) =>
    new ReadableStream<Uint8Array>({
      start(controller) {
        for (const c of chunks) controller.enqueue(c)
        controller.close()
      },
    })

  it.each([
    ['one stretch', [0, 1e9]],
    ['several', [0, 7, 30, 31, 1e9]],
  ])('answers the whole body read in %s, decoding its images on the way', async (_, cuts) => {
    const file = glb(images(), bin)
    const chunks = cuts.slice(1).map((to, i) => file.slice(cuts[i], to))
    const early = new EarlyImages()
    const body = await readBody(new Response(stream(chunks)), early)
    expect(new Uint8Array(body)).toEqual(file)
    expect([0, 1, 2].map((i) => early.has(i))).toEqual([true, true, true])
  })
})
