// Shared by the browser tests and the benchmarks: build the test page, serve it on loopback,
// drive Debian's chromium headless with software WebGL.
import { createServer } from 'node:http'
import { mkdtempSync, readFileSync, existsSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { chromium } from 'playwright-core'

const here = fileURLToPath(new URL('.', import.meta.url))
const web = join(here, '..', '..')
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.jpg': 'image/jpeg', '.png': 'image/png', '.wasm': 'application/wasm' }

export async function buildPage() {
  await build({ configFile: join(here, 'vite.config.ts') })
  return join(here, 'dist')
}

// Static files of the page (and /HDRIs from the public folder) plus in-memory fixtures (PUT/GET).
export function serve(root, extra = {}) {
  const fixtures = new Map()
  const server = createServer((req, res) => {
    const url = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname)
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

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'pvq-scene-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--use-gl=angle',
      '--use-angle=swiftshader',
      '--enable-unsafe-swiftshader',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  })
  return {
    context,
    close: async () => {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}
