// A phone for the browser tests, the benchmark and the end-to-end tests: Debian's chromium,
// headless, with a phone's viewport and touch, recording every socket the page opens.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { launch } from '../../browser/harness.mjs'

const web = fileURLToPath(new URL('../../..', import.meta.url))

// The phone page as the program embeds it, with `bootstrap` in place of the placeholder.
export async function buildRemotePage(bootstrap = '{"service":"","token":""}') {
  const out = mkdtempSync(join(tmpdir(), 'pvq-remote-page-'))
  try {
    await build({ root: web, configFile: join(web, 'vite.remote.config.ts'), logLevel: 'warn', build: { outDir: out } })
    return readFileSync(join(out, 'remote.html'), 'utf8').replace('__PVQ_REMOTE_BOOTSTRAP__', () => bootstrap)
  } finally {
    rmSync(out, { recursive: true, force: true })
  }
}

// A phone's viewport and touch; no graphics.
export const launchPhoneBrowser = () =>
  launch({ graphics: 'none', viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true })

// One tab of the phone page: the sockets it opened (with their frames) and a few reads. `name`
// is put in local storage before the page starts, as a name kept from an earlier visit.
export async function openPhone(context, url, { name } = {}) {
  const page = await context.newPage()
  if (name) await page.addInitScript((n) => localStorage.setItem('pvq-remote-controller-name', n), name)
  // When the page opened each socket, on the page's own clock.
  await page.addInitScript(() => {
    const Native = window.WebSocket
    window.__socketTimes = []
    window.WebSocket = class extends Native {
      constructor(...args) {
        window.__socketTimes.push(performance.now())
        super(...args)
      }
    }
  })
  const sockets = []
  page.on('websocket', (ws) => {
    const entry = { url: ws.url(), sent: [], received: [], closed: false }
    ws.on('framesent', (f) => entry.sent.push(String(f.payload)))
    ws.on('framereceived', (f) => entry.received.push(String(f.payload)))
    ws.on('close', () => (entry.closed = true))
    sockets.push(entry)
  })
  const errors = []
  page.on('pageerror', (e) => errors.push(e))
  await page.goto(url)
  return {
    page,
    sockets,
    errors,
    banner: () => page.textContent('#statusBanner'),
    socketTimes: () => page.evaluate(() => window.__socketTimes),
    chips: () => page.$$eval('#statusChips .chip', (els) => els.map((e) => e.textContent)),
    notices: () =>
      sockets.flatMap((s) =>
        s.received
          .map((t) => JSON.parse(t))
          .filter((m) => m.type === 'notice')
          .map((m) => m.data),
      ),
    close: () => page.close(),
  }
}
