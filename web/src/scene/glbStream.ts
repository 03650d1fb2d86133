// A GLB read as it downloads: each embedded JPEG or PNG starts decoding as soon as its bytes are
// in, while the rest of the file still arrives, instead of after the whole file. The glTF loader
// then takes the decoded picture in place of decoding the same bytes again.

const GLB_MAGIC = 0x46546c67
const JSON_CHUNK = 0x4e4f534a
const BIN_CHUNK = 0x004e4942
const DECODED_TYPES = new Set(['image/jpeg', 'image/png'])

// What the glTF loader's image-bitmap loader asks of createImageBitmap.
export const LOADER_BITMAP_OPTIONS: ImageBitmapOptions = { premultiplyAlpha: 'none', colorSpaceConversion: 'none' }

interface Embedded {
  index: number
  start: number
  end: number
  type: string
}

type Json = Record<string, unknown>
const isCount = (n: unknown): n is number => Number.isSafeInteger(n) && (n as number) >= 0

// Where the document's images lie in the file, or null when it is not a GLB the loader would read
// its images from the binary chunk of.
function embeddedImages(bytes: Uint8Array, jsonLength: number): Embedded[] | null {
  let json: Json
  try {
    json = JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + jsonLength))) as Json
  } catch {
    return null
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset)
  if (view.getUint32(24 + jsonLength, true) !== BIN_CHUNK) return null
  const binStart = 28 + jsonLength
  const binLength = view.getUint32(20 + jsonLength, true)
  const buffers = Array.isArray(json.buffers) ? (json.buffers as Json[]) : []
  if (!buffers[0] || buffers[0].uri !== undefined) return null
  const views = Array.isArray(json.bufferViews) ? (json.bufferViews as Json[]) : []
  const images = Array.isArray(json.images) ? (json.images as Json[]) : []
  const found: Embedded[] = []
  images.forEach((image, index) => {
    const bufferView = views[image?.bufferView as number]
    const type = image?.mimeType
    if (!bufferView || typeof type !== 'string' || !DECODED_TYPES.has(type)) return
    const offset = bufferView.byteOffset ?? 0
    const length = bufferView.byteLength
    if ((bufferView.buffer ?? 0) !== 0 || !isCount(offset) || !isCount(length) || offset + length > binLength) return
    found.push({ index, start: binStart + offset, end: binStart + offset + length, type })
  })
  return found.sort((a, b) => a.end - b.end)
}

// The file's bytes as they arrived, in the stretches they came in.
class Stretches {
  readonly chunks: Uint8Array<ArrayBuffer>[] = []
  received = 0

  add(chunk: Uint8Array<ArrayBuffer>): void {
    this.chunks.push(chunk)
    this.received += chunk.length
  }

  // The parts of the stretches that cover [start, end), without copying them.
  parts(start: number, end: number): Uint8Array<ArrayBuffer>[] {
    const out: Uint8Array<ArrayBuffer>[] = []
    let at = 0
    for (const chunk of this.chunks) {
      const from = Math.max(start, at)
      const to = Math.min(end, at + chunk.length)
      if (from < to) out.push(chunk.subarray(from - at, to - at))
      at += chunk.length
      if (at >= end) break
    }
    return out
  }

  copy(start: number, end: number): Uint8Array<ArrayBuffer> {
    const out = new Uint8Array(end - start)
    let at = 0
    for (const part of this.parts(start, end)) {
      out.set(part, at)
      at += part.length
    }
    return out
  }

  whole(): ArrayBuffer {
    return this.chunks.length === 1 && this.chunks[0].byteOffset === 0 && this.chunks[0].length === this.chunks[0].buffer.byteLength
      ? this.chunks[0].buffer
      : this.copy(0, this.received).buffer
  }
}

export class EarlyImages {
  private readonly decoded = new Map<number, Promise<ImageBitmap>>()
  private readonly file = new Stretches()
  private waiting: Embedded[] | null = null
  private finished = false

  // The next stretch of the file.
  feed(chunk: Uint8Array<ArrayBuffer>): void {
    const file = this.file
    file.add(chunk)
    if (this.finished) return
    if (!this.waiting) {
      if (file.received < 20) return
      const head = new DataView(file.copy(0, 20).buffer)
      const jsonLength = head.getUint32(12, true)
      if (head.getUint32(0, true) !== GLB_MAGIC || head.getUint32(16, true) !== JSON_CHUNK) return void (this.finished = true)
      if (file.received < 28 + jsonLength) return
      this.waiting = embeddedImages(file.copy(0, 28 + jsonLength), jsonLength)
      if (!this.waiting) return void (this.finished = true)
    }
    while (this.waiting.length && this.waiting[0].end <= file.received) {
      const { index, start, end, type } = this.waiting.shift()!
      const decoding = createImageBitmap(new Blob(file.parts(start, end), { type }), LOADER_BITMAP_OPTIONS)
      decoding.catch(() => undefined)
      this.decoded.set(index, decoding)
    }
    if (!this.waiting.length) this.finished = true
  }

  // The whole file once it is all in.
  body(): ArrayBuffer {
    return this.file.whole()
  }

  has(index: number): boolean {
    return this.decoded.has(index)
  }

  // The decoded picture of image `index`, handed over once.
  take(index: number): Promise<ImageBitmap> | undefined {
    const decoding = this.decoded.get(index)
    this.decoded.delete(index)
    return decoding
  }

  // Pictures nobody took give their memory back.
  release(): void {
    this.finished = true
    for (const decoding of this.decoded.values())
      decoding.then(
        (bitmap) => bitmap.close(),
        () => undefined,
      )
    this.decoded.clear()
  }
}

// The whole body of a response, handing each stretch to `early` as it arrives.
export async function readBody(response: Response, early: EarlyImages): Promise<ArrayBuffer> {
  const reader = response.body?.getReader()
  if (!reader) return response.arrayBuffer()
  for (;;) {
    const { done, value } = await reader.read()
    if (done) return early.body()
    early.feed(value as Uint8Array<ArrayBuffer>)
  }
}
