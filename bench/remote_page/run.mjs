// The phone page rendering a display state of 500 exhibits, 200 points and 50 Plus buttons (the
// message parsed, chips, lines and the three lists rebuilt), against building the same buttons
// with plain DOM calls in the same page (the floor). Headless chromium; the two interleaved over 40 rounds; medians, spread, the ratio.
// Run from web/: node ../bench/remote_page/run.mjs
import { createServer } from 'node:http'
import { buildRemotePage, launchPhoneBrowser } from '../../web/tests/remote/browser/phone.mjs'
import { loadText } from '../lib/rounds.mjs'

const html = await buildRemotePage()
const server = createServer((_req, res) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(html))
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const { context, close } = await launchPhoneBrowser()
try {
  const page = await context.newPage()
  // A stand-in socket the bench opens and feeds by hand.
  await page.addInitScript(() => {
    window.WebSocket = class {
      constructor() {
        this.readyState = 0
        window.__socket = this
      }
      send() {}
      close() {}
    }
  })
  await page.goto(`http://127.0.0.1:${server.address().port}/remote`)
  const r = await page.evaluate(() => {
    const socket = window.__socket
    socket.readyState = 1
    socket.onopen(new Event('open'))
    socket.onmessage({
      data: JSON.stringify({
        type: 'service_state',
        data: { client: { authorized: true, pending: false }, service: { device_name: 'bench', http_port: 3902 } },
      }),
    })
    const state = {
      routeControllable: true,
      touchpadEnabled: true,
      displayMode: 'detail',
      currentExhibit: { id: 7, projectName: 'p7', displayName: '展品 7' },
      exhibits: Array.from({ length: 500 }, (_, i) => ({ id: i, projectName: `p${i}`, displayName: `展品 ${i}`, type: 'm3d' })),
      tpoints: Array.from({ length: 200 }, (_, i) => ({ id: `t${i}`, label: `标注 ${i}` })),
      plusButtons: Array.from({ length: 50 }, (_, i) => ({ index: i, label: i % 2 ? `按钮 ${i}` : '' })),
    }
    const frame = JSON.stringify({ type: 'display_state', data: state })
    const runs = 40
    const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1]

    // The floor: the same 750 buttons with their two lines, built straight into the same lists.
    const lists = ['#exhibitList', '#tpointList', '#plusButtonList'].map((id) => document.querySelector(id))
    const rows = [
      state.exhibits.map((e) => [e.displayName, e.type]),
      state.tpoints.map((t) => [t.label, t.id]),
      state.plusButtons.map((p) => [p.label || `按钮 ${p.index + 1}`, `索引 ${p.index + 1}`]),
    ]
    const renderPage = () => {
      socket.onmessage({ data: frame })
      if (document.querySelectorAll('#exhibitList button').length !== 500) throw new Error('page did not render the list')
    }
    const buildFloor = () =>
      rows.forEach((entries, n) => {
        const fragment = document.createDocumentFragment()
        for (const [title, sub] of entries) {
          const b = document.createElement('button')
          b.className = 'list-item'
          const a = document.createElement('span')
          a.textContent = title
          const c = document.createElement('span')
          c.textContent = sub
          b.append(a, c)
          b.addEventListener('click', () => {})
          fragment.append(b)
        }
        lists[n].replaceChildren(fragment)
      })
    // Interleaved, so that a machine busy with other work slows both alike.
    const timed = (fn) => {
      const t0 = performance.now()
      fn()
      document.body.offsetHeight
      return performance.now() - t0
    }
    const page = []
    const floor = []
    for (let i = 0; i < runs; i++) {
      page.push(timed(renderPage))
      floor.push(timed(buildFloor))
    }
    const range = (xs) => `${Math.min(...xs).toFixed(2)}..${Math.max(...xs).toFixed(2)}`
    return { page: median(page), floor: median(floor), pageRange: range(page), floorRange: range(floor), runs }
  })
  console.log(`${r.runs} rounds, interleaved (page, floor, page, ...); ${loadText()}`)
  console.log(
    `render of 500 exhibits, 200 points, 50 Plus buttons: page ${r.page.toFixed(2)} [${r.pageRange}] ms, plain DOM ${r.floor.toFixed(2)} [${r.floorRange}] ms (median [min..max]), ratio ${(r.page / r.floor).toFixed(2)}`,
  )
} finally {
  await close()
  server.close()
}
