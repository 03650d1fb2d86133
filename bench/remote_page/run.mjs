// The phone page rendering a display state of 500 exhibits, 200 points and 50 Plus buttons (the
// message parsed, chips, lines and the three lists rebuilt), against building the same buttons
// with plain DOM calls in the same page (the floor). Headless chromium; the two interleaved (order
// rotated each round) over ROUNDS rounds, each on a fresh page that renders once untimed and then
// REPEATS timed times; medians of those per round, then medians, spread and the ratio over rounds.
// Run from web/: node ../bench/remote_page/run.mjs   (PVQ_BENCH_ROUNDS=<n>, default 5)
import { createServer } from 'node:http'
import { buildRemotePage, launchPhoneBrowser } from '../../web/tests/remote/browser/phone.mjs'
import { interleaved, loadText, ratio, ROUNDS, spread } from '../lib/rounds.mjs'

const REPEATS = 20
const html = await buildRemotePage()
const server = createServer((_req, res) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(html))
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const { context, close } = await launchPhoneBrowser()

// In the page: the state delivered through a stand-in socket, then `kind` timed REPEATS times.
function inPage([kind, repeats]) {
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
  const listIds = ['#exhibitList', '#tpointList', '#plusButtonList']
  const lists = listIds.map((id) => document.querySelector(id))
  const rows = [
    state.exhibits.map((e) => [e.displayName, e.type]),
    state.tpoints.map((t) => [t.label, t.id]),
    state.plusButtons.map((p) => [p.label || `按钮 ${p.index + 1}`, `索引 ${p.index + 1}`]),
  ]
  const renderPage = () => socket.onmessage({ data: frame })
  // The floor: the same buttons with their two lines, built straight into the same lists.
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
  const run = kind === 'page' ? renderPage : buildFloor
  const timed = () => {
    const t0 = performance.now()
    run()
    document.body.offsetHeight
    return performance.now() - t0
  }
  run()
  const times = Array.from({ length: repeats }, timed).sort((a, b) => a - b)
  const buttons = listIds.map((id) => document.querySelectorAll(`${id} button`).length)
  if (buttons[0] !== state.exhibits.length) throw new Error(`${kind}: ${buttons[0]} exhibit buttons`)
  return { ms: (times[(repeats - 1) >> 1] + times[repeats >> 1]) / 2, buttons, frameBytes: new Blob([frame]).size }
}

const onFreshPage = (kind) => async () => {
  const page = await context.newPage()
  try {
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
    return await page.evaluate(inPage, [kind, REPEATS])
  } finally {
    await page.close()
  }
}

try {
  const runs = await interleaved({ page: onFreshPage('page'), floor: onFreshPage('floor') })
  const { buttons, frameBytes } = runs.page[0]
  console.log(`${ROUNDS} rounds, interleaved, fresh pages, each the median of ${REPEATS} renders after one untimed; ${loadText()}`)
  console.log(
    `render of a ${(frameBytes / 1024).toFixed(0)} KB state message to ${buttons.join(' / ')} buttons (exhibits / points / Plus, counted; ` +
      `floor ${runs.floor[0].buttons.join(' / ')}): page ${spread(runs.page, 2)} ms, plain DOM ${spread(runs.floor, 2)} ms (median [min..max])`,
  )
  console.log(`RATIO phone page render / plain DOM: ${ratio(runs.page, runs.floor)}`)
} finally {
  await close()
  server.close()
}
