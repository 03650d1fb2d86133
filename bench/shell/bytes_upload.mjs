// Byte arguments from the page to a command in the real program (16, 64 and 256 MiB) against the
// page file write of the same bytes: time, and the peak resident memory of the window process and
// of the web processes while each runs. Not part of the test run:
//   PVQ_BIN=build/src/shell/pvq node bench/shell/bytes_upload.mjs [MiB ...]
import { readdirSync, readFileSync } from 'node:fs'
import { inPage, launch, makeHome, startDisplay } from '../../tests/e2e/lib/harness.mjs'

const sizes = (process.argv.slice(2).length ? process.argv.slice(2) : ['16', '64', '256']).map(Number)
const RUNS = 3

function rssKiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))
    return m ? Number(m[1]) : 0
  } catch {
    return 0
  }
}

function webProcesses(home, windowPid) {
  const out = []
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid) || Number(pid) === windowPid) continue
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'latin1')
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'latin1')
      if (env.includes(`XDG_DATA_HOME=${home.env.XDG_DATA_HOME}\0`) && cmd.includes('WebKitWebProcess')) out.push(Number(pid))
    } catch {
      /* gone, or not ours */
    }
  }
  return out
}

// Runs `fn` while sampling the resident memory of the window and web processes every 10 ms.
async function sampled(windowPid, webPids, fn) {
  const peak = { window: 0, web: 0 }
  const timer = setInterval(() => {
    peak.window = Math.max(peak.window, rssKiB(windowPid))
    peak.web = Math.max(peak.web, webPids.reduce((n, p) => n + rssKiB(p), 0))
  }, 10)
  try {
    const ms = await fn()
    return { ms, ...peak }
  } finally {
    clearInterval(timer)
  }
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]

const display = await startDisplay()
const home = makeHome()
const app = await launch({ display: display.display, home })
try {
  await app.session.cmd('POST', '/timeouts', { script: 600000 })
  const windowPid = app.app.pid
  const webPids = webProcesses(home, windowPid)
  console.log(`window process ${windowPid}, web processes ${webPids.join(', ')}`)
  for (const mib of sizes) {
    await inPage(
      app.session,
      `const a = new Uint8Array(${mib} * 1048576);
       for (let i = 0; i < a.length; i += 4096) a[i] = i & 255;
       window.__benchBytes = a;
       window.__benchPath = (await __PVQ__.path.appDataDir()) + '/bench-bytes.bin';`,
    )
    const timed = (call) =>
      inPage(app.session, `const t = performance.now(); ${call}; return performance.now() - t;`)
    const results = { command: [], write: [] }
    for (let run = 0; run <= RUNS; run++) {
      // The first run of each is a warm-up and is left out.
      const c = await sampled(windowPid, webPids, () =>
        timed(`const r = await __PVQ__.invoke('automation_byte_args', { fileData: window.__benchBytes });
               if (r.length !== window.__benchBytes.length) throw new Error('length ' + r.length)`),
      )
      const w = await sampled(windowPid, webPids, () =>
        timed(`await __PVQ__.fs.writeFile(window.__benchPath, window.__benchBytes)`),
      )
      if (run > 0) {
        results.command.push(c)
        results.write.push(w)
      }
    }
    await inPage(app.session, `window.__benchBytes = null;`)
    const row = (name, list) =>
      console.log(
        `  ${name.padEnd(22)} ${median(list.map((r) => r.ms)).toFixed(0).padStart(7)} ms   peak window ` +
          `${(Math.max(...list.map((r) => r.window)) / 1024).toFixed(0)} MiB   peak web ` +
          `${(Math.max(...list.map((r) => r.web)) / 1024).toFixed(0)} MiB`,
      )
    console.log(`${mib} MiB, median of ${RUNS} runs`)
    row('command (bytes)', results.command)
    row('page file write', results.write)
    console.log(
      `RATIO bytes ${mib} MiB command / file write: ${(median(results.command.map((r) => r.ms)) / median(results.write.map((r) => r.ms))).toFixed(2)}`,
    )
  }
} finally {
  await app.stop()
  await display.stop()
  home.remove()
}
