// glTF/GLB files: fetched or read through the shell and parsed, with the file's images decoded
// as it downloads and its textures handed to the GPU while it parses.
import { Texture, type ImageBitmapLoader, type Loader, type Object3D } from 'three'
import { GLTFLoader, type GLTF, type GLTFParser } from 'three/examples/jsm/loaders/GLTFLoader.js'
import { EarlyImages, LOADER_BITMAP_OPTIONS, readBody } from './glbStream'
import { isLocalFileUrl, isWindowsPath, shellReadPath } from './loaderPaths'
import { closePicture, releaseTextures, texturesOf } from './releaseObject'
import type { RenderQuality } from './renderQuality'

export interface ModelLoadOptions {
  readFile?: (path: string) => Promise<Uint8Array | ArrayBuffer>
  isInShell?: boolean
  forceReload?: boolean
  preserveMaterials?: boolean
  protectedModels?: (Object3D | null | undefined)[]
  onLoad?: (model: Object3D) => void
  animConfig?: unknown
  renderQuality?: RenderQuality
}

// A model file that cannot be fetched or parsed: the file's fault, not the renderer's.
export class ModelFileError extends Error {
  constructor(readonly cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause))
    this.name = 'ModelFileError'
  }
}

export function isModelFileError(error: unknown): boolean {
  return error instanceof ModelFileError || (error as { name?: string } | null)?.name === 'ModelFileError'
}

// Hands a texture to the GPU; false when it could not (a lost GL context). ON_FIRST_DRAW: the
// renderer uploads it when it first draws it, and its picture is closed right after.
export const ON_FIRST_DRAW = 'on-first-draw'
export type TextureUpload = ((texture: Texture) => boolean | void) | typeof ON_FIRST_DRAW
// Recorded instead of a colour space for a texture that was not handed to the GPU.
const NOT_UPLOADED = 'not-uploaded'

// Textures handed to the GPU during one parse, with the colour space each had then; none are
// handed once the parse is settled.
export interface Uploaded {
  textures: Map<Texture, string>
  open: boolean
}

// What one parse brings along: its record of uploads, and the images decoded while its file
// downloaded.
interface ParseContext {
  uploaded: Uploaded
  early: EarlyImages | null
}

// The loader decodes embedded images with exactly these bitmap options (and no other loader).
function decodesAsEarlyImages(loader: Loader): boolean {
  const bitmaps = loader as ImageBitmapLoader
  if (bitmaps.isImageBitmapLoader !== true) return false
  const options = bitmaps.options as Record<string, unknown>
  const expected = LOADER_BITMAP_OPTIONS as Record<string, unknown>
  return Object.keys(options).every((key) => options[key] === expected[key])
}

// Image `index` as the loader makes it from a picture decoded ahead: without slicing its bytes out
// of the file again or fetching them back from a blob, which only the loader's own decoding needs.
function earlyImageSource(parser: GLTFParser, early: EarlyImages): GLTFParser['loadImageSource'] {
  const own = parser.loadImageSource.bind(parser)
  const made = new Map<number, Promise<Texture>>()
  return (index, imageLoader) => {
    const shown = made.get(index)
    // A second texture of the same image gets a copy, as the loader's own cache answers.
    if (shown) return shown.then((texture) => texture.clone())
    if (!early.has(index) || !decodesAsEarlyImages(imageLoader)) return own(index, imageLoader)
    const image = parser.json.images[index] as { mimeType?: string; extras?: unknown }
    const making = early.take(index)!.then((bitmap) => {
      const texture = new Texture(bitmap)
      texture.needsUpdate = true
      if (image.extras && typeof image.extras === 'object') Object.assign(texture.userData, image.extras)
      texture.userData.mimeType = image.mimeType
      return texture
    })
    made.set(index, making)
    return making
  }
}

// Per parse: embedded images come from those decoded during the download, and each texture is
// handed to `upload` as soon as the parser has it complete (its colour space is set by then), so
// that it goes to the GPU while the file's other images still decode, instead of all of them in
// the model's first frame. `starting()` names the context of the parse being started: the loader
// makes its parser, and calls this, before its parse returns. Answers whether the loader's
// images can be decoded ahead, as its parsers showed.
function hookParses(loader: GLTFLoader, upload: TextureUpload | undefined, starting: () => ParseContext | null): () => boolean {
  let earlyUsable = false
  loader.register((parser: GLTFParser) => {
    earlyUsable = decodesAsEarlyImages(parser.textureLoader)
    const context = starting()
    const early = context?.early
    if (early && earlyUsable) parser.loadImageSource = earlyImageSource(parser, early)
    if (context && upload !== undefined) {
      const { uploaded } = context
      const assign = parser.assignTexture.bind(parser)
      parser.assignTexture = (params, name, def, colorSpace) =>
        assign(params, name, def, colorSpace).then((texture) => {
          if (texture && uploaded.open && !uploaded.textures.has(texture)) {
            uploaded.textures.set(texture, texture.colorSpace)
            if (upload === ON_FIRST_DRAW || upload(texture) === false) uploaded.textures.set(texture, NOT_UPLOADED)
          }
          return texture
        })
    }
    return { name: 'pvq_parse_hooks' }
  })
  return () => earlyUsable
}

// Once the model is prepared (or failed): a texture whose colour space changed after its upload
// goes up again, and one the model does not use gives its GPU memory back. A decoded picture
// whose every texture is on the GPU as it will be drawn is closed: the GPU copy is what is drawn,
// and the picture would hold as much memory again for as long as the model is cached (the scene
// loads its models anew should the GL context be lost).
export function settleUploads(uploaded: Uploaded, model: Object3D | null): void {
  uploaded.open = false
  if (!uploaded.textures.size) return
  const kept = model ? texturesOf(model) : new Set<Texture>()
  const unused: Texture[] = []
  for (const [texture, colorSpace] of uploaded.textures) {
    if (!kept.has(texture)) unused.push(texture)
    else if (texture.colorSpace !== colorSpace) texture.needsUpdate = true
  }
  releaseTextures(unused, kept)
  const waiting = new Set<unknown>()
  const users = new Map<unknown, number>()
  for (const t of kept) {
    users.set(t.source, (users.get(t.source) ?? 0) + 1)
    if (uploaded.textures.get(t) !== t.colorSpace) waiting.add(t.source)
  }
  for (const t of kept) {
    if (!waiting.has(t.source)) closePicture(t)
    // Not up yet: closed once the renderer has uploaded it, unless another texture shares it.
    else if (uploaded.textures.get(t) === NOT_UPLOADED && users.get(t.source) === 1) closeAfterUpload(t)
  }
  uploaded.textures.clear()
}

function closeAfterUpload(texture: Texture): void {
  const previous = texture.onUpdate
  texture.onUpdate = (t: Texture) => {
    texture.onUpdate = previous
    previous?.(t)
    closePicture(t)
  }
}

// One request for the whole body (the loader's own streams it through a script-side copy to
// report progress, which nothing here shows), read as it arrives when images are decoded ahead.
async function fetchModel(url: string, early: EarlyImages | null): Promise<ArrayBuffer> {
  const response = await fetch(url, { credentials: 'same-origin' })
  // Custom schemes and file: answer 0, as the loader's own request accepts too.
  if (response.status !== 200 && response.status !== 0)
    throw new Error(`fetch for "${response.url || url}" responded with ${response.status}: ${response.statusText}`)
  return early ? readBody(response, early) : response.arrayBuffer()
}

const resourceBase = (url: string) => url.slice(0, url.lastIndexOf('/') + 1)

// The bytes exactly, as the parser takes only a whole ArrayBuffer.
function wholeBuffer(bytes: Uint8Array | ArrayBuffer): ArrayBuffer {
  if (bytes instanceof ArrayBuffer) return bytes
  const { buffer, byteOffset, byteLength } = bytes
  return byteOffset === 0 && byteLength === buffer.byteLength && buffer instanceof ArrayBuffer ? buffer : (bytes.slice().buffer as ArrayBuffer)
}

// One loader per scene for every switch. Images are decoded with createImageBitmap, which
// Chromium and WebKitGTK (2.50) both do off the page's thread; no decoder worker of ours does better.
export function gltfFiles(upload?: TextureUpload) {
  const loader = new GLTFLoader()
  let starting: ParseContext | null = null
  const earlyUsable = hookParses(loader, upload, () => starting)
  // A parser made for an empty document shows how this loader decodes images, before the first
  // model's file is read.
  loader.parse(
    '{"asset":{"version":"2.0"}}',
    '',
    () => undefined,
    () => undefined,
  )

  async function parse(
    data: (early: EarlyImages | null) => Promise<ArrayBuffer>,
    base: string,
    readAhead: boolean,
  ): Promise<{ gltf: GLTF; uploaded: Uploaded }> {
    const context: ParseContext = { uploaded: { textures: new Map(), open: true }, early: readAhead && earlyUsable() ? new EarlyImages() : null }
    try {
      const bytes = await data(context.early)
      starting = context
      let parsing: Promise<GLTF>
      try {
        parsing = loader.parseAsync(bytes, base)
      } finally {
        starting = null
      }
      return { gltf: await parsing, uploaded: context.uploaded }
    } catch (error) {
      settleUploads(context.uploaded, null)
      throw new ModelFileError(error)
    } finally {
      context.early?.release()
    }
  }

  const loadUrl = (url: string) => parse((early) => fetchModel(url, early), resourceBase(url), true)

  const readThroughShell = (path: string, readFile: NonNullable<ModelLoadOptions['readFile']>) =>
    parse(async () => wholeBuffer(await readFile(shellReadPath(path))), '', false)

  async function load(path: string, options: ModelLoadOptions): Promise<{ gltf: GLTF; uploaded: Uploaded }> {
    const canRead = !!options.isInShell && typeof options.readFile === 'function'
    if (options.forceReload && canRead) return readThroughShell(path, options.readFile!)
    if (isLocalFileUrl(path)) {
      try {
        return await loadUrl(path)
      } catch (error) {
        if (!canRead) throw error
        console.warn('[useModelLoader] 直连加载失败，回退 Blob:', error)
        return readThroughShell(path, options.readFile!)
      }
    }
    if (canRead && isWindowsPath(path)) return readThroughShell(path, options.readFile!)
    return loadUrl(path)
  }

  return { load }
}
