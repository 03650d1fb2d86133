// The node side of every browser test and page benchmark: build a test page, serve it on
// loopback, drive Debian's chromium headless (software WebGL or WebGPU, or none for plain pages).
import { createServer } from 'node:http'
import { mkdtempSync, readFileSync, existsSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { chromium } from 'playwright-core'
import { browserPageConfig } from './vite.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const web = join(here, '..', '..')
const scenePage = join(web, 'tests', 'scene')
const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.jpg': 'image/jpeg',
  '.png': 'image/png',
  '.wasm': 'application/wasm',
}

// `dir` holds a page of its own (index.html and its entry script); built into its dist/.
export async function buildPage(dir) {
  await build(browserPageConfig(dir))
  return join(dir, 'dist')
}

// Static files of the page (and /HDRIs from the public folder) plus in-memory fixtures (PUT/GET).
// `route(req, res, url)` sees every request first and answers those it returns true for.
export function serve(root, extra = {}, route = () => false) {
  const fixtures = new Map()
  const server = createServer((req, res) => {
    const url = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname)
    if (route(req, res, url)) return
    if (url.startsWith('/fixtures/')) {
      if (req.method === 'PUT') {
        const parts = []
        req.on('data', (c) => parts.push(c))
        req.on('end', () => {
          fixtures.set(url, Buffer.concat(parts))
          res.writeHead(201).end()
        })
        return
      }
      const body = fixtures.get(url)
      if (!body) return res.writeHead(404).end()
      return res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(body)
    }
    if (extra[url]) return res.writeHead(200, { 'content-type': extra[url].type }).end(extra[url].body)
    const bases = url.startsWith('/HDRIs/') ? [join(web, 'public')] : [root]
    for (const base of bases) {
      const file = normalize(join(base, url === '/' ? 'index.html' : url))
      if (!file.startsWith(base)) continue
      if (existsSync(file) && statSync(file).isFile()) {
        return res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file))
      }
    }
    res.writeHead(404).end()
  })
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}`, fixtures })),
  )
}

const QUIET = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run']
const SOFTWARE_WEBGL = ['--disable-gpu', '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader']
// WebGPU on the software adapter (WebGL stays available beside it).
const SOFTWARE_WEBGPU = ['--enable-unsafe-webgpu', '--use-webgpu-adapter=swiftshader', '--enable-unsafe-swiftshader']

const GRAPHICS = { webgl: SOFTWARE_WEBGL, webgpu: SOFTWARE_WEBGPU, none: ['--disable-gpu'] }

// `graphics` is 'webgl' (the default), 'webgpu' or 'none'. Other options (viewport, touch) go to
// the browser context as they are.
export async function launch({ graphics = 'webgl', ...options } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'pvq-browser-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    // A loaded machine may take minutes to start it.
    timeout: 600000,
    args: ['--headless', '--no-sandbox', ...GRAPHICS[graphics], ...QUIET],
    ...options,
  })
  return {
    context,
    close: async () => {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

// The test page built, served (with `extra` files) and opened in a fresh chromium, its scene ready.
export async function openScenePage(extra = {}) {
  const root = await buildPage(scenePage)
  const { server, origin } = await serve(root, extra)
  const { context, close } = await launch()
  const page = await context.newPage()
  await page.goto(`${origin}/`)
  await page.evaluate(() => window.sceneReady)
  return {
    page,
    context,
    origin,
    close: async () => {
      await close()
      server.close()
    },
  }
}

// The runners' small test kit: named cases that report and carry on, and one summary at the end.
// PVQ_SCENE_ONLY=<regular expression> runs the matching cases alone.
export function testKit() {
  const results = []
  const only = process.env.PVQ_SCENE_ONLY ? new RegExp(process.env.PVQ_SCENE_ONLY) : null
  async function test(name, body) {
    if (only && !only.test(name)) return
    try {
      await body()
      results.push([name, null])
      console.log(`ok   ${name}`)
    } catch (error) {
      results.push([name, error])
      console.log(`FAIL ${name}\n     ${error?.stack ?? error}`)
    }
  }
  function assert(cond, message) {
    if (!cond) throw new Error(message)
  }
  const near = (a, b, eps = 1e-3) => Math.abs(a - b) <= eps
  const eq = (a, b, what) => assert(JSON.stringify(a) === JSON.stringify(b), `${what}: want ${JSON.stringify(b)}, got ${JSON.stringify(a)}`)
  function finish() {
    const failed = results.filter(([, e]) => e).length
    console.log(`${results.length - failed} passed, ${failed} failed`)
    process.exit(failed ? 1 : 0)
  }
  return { test, assert, near, eq, finish }
}
