// Byte arguments from the page to a command that stores them in the real program (16, 64 and 256
// MiB, `upload_asset`, which stores them as `upload_file` does) against the page file write of the
// same bytes: time, and how far the window process and the web processes
// grow over their resident memory before each call. The two run interleaved (rotated each round)
// over at least 5 rounds, each round on a freshly loaded administration page (where the program
// uploads files; the display page draws its scene all the time). Each row also gives the page's frame
// interval during the calls: every round trip of the page waits for its main thread, so a page
// whose frames are slow (software rendering on a loaded machine) makes many round trips costly.
// Not part of the test run (PVQ_BENCH_PAGE=main runs it on the display page instead):
//   PVQ_BIN=build/src/shell/pvq node bench/shell/bytes_upload.mjs [MiB ...]
import { readdirSync, readFileSync, rmSync, statSync } from 'node:fs'
import { inPage, launch, makeHome, startDisplay } from '../../tests/e2e/lib/harness.mjs'
import { interleaved, loadText, mib, ratio, ROUNDS, spread } from '../lib/rounds.mjs'

const PAGE = process.env.PVQ_BENCH_PAGE || 'admin'
const sizes = (process.argv.slice(2).length ? process.argv.slice(2) : ['16', '64', '256']).map(Number)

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

// Runs `fn` while sampling the resident memory of the window and web processes every 10 ms:
// the time and each side's growth over what it held before.
async function sampled(windowPid, webPids, fn) {
  const webNow = () => webPids.reduce((n, p) => n + rssKiB(p), 0)
  const before = { window: rssKiB(windowPid), web: webNow() }
  const peak = { ...before }
  const timer = setInterval(() => {
    peak.window = Math.max(peak.window, rssKiB(windowPid))
    peak.web = Math.max(peak.web, webNow())
  }, 10)
  try {
    const { ms, frame } = await fn()
    return { ms, frame, window: (peak.window - before.window) * 1024, web: (peak.web - before.web) * 1024 }
  } finally {
    clearInterval(timer)
  }
}

const display = await startDisplay()
const home = makeHome()
const app = await launch({ display: display.display, home })
try {
  await app.session.cmd('POST', '/timeouts', { script: 600000 })
  const windowPid = app.app.pid
  console.log(`window process ${windowPid}; page #/${PAGE}; ${ROUNDS} rounds, interleaved; ${loadText()}`)
  const base = await inPage(app.session, 'return location.href.split(/[?#]/)[0]')
  let loads = 0
  for (const size of sizes) {
    // A fresh page each round, with the payload made there (its array is the page's own copy).
    const fresh = async () => {
      // A new query each time: a navigation that only changes the fragment would keep the page.
      await app.session.cmd('POST', '/url', { url: `${base}?load=${++loads}#/${PAGE}` })
      await inPage(
        app.session,
        `const a = new Uint8Array(${size} * 1048576);
         for (let i = 0; i < a.length; i += 4096) a[i] = i & 255;
         window.__benchBytes = a;
         window.__benchPath = (await __PVQ__.path.appDataDir()) + '/bench-bytes.bin';`,
      )
      return webProcesses(home, windowPid)
    }
    // The call's time, and the median interval of the frames the page drew meanwhile.
    const timed = (call) =>
      inPage(
        app.session,
        `const frames = []; let drawing = true;
         const tick = (t) => { frames.push(t); if (drawing) requestAnimationFrame(tick) };
         requestAnimationFrame(tick);
         const t = performance.now(); ${call}; const ms = performance.now() - t; drawing = false;
         const gaps = frames.slice(1).map((f, i) => f - frames[i]).sort((a, b) => a - b);
         return { ms, frame: gaps.length ? gaps[gaps.length >> 1] : ms };`,
      )
    let arrived = 0
    let written = 0
    const runs = await interleaved({
      command: async () => {
        const webPids = await fresh()
        return sampled(windowPid, webPids, () =>
          timed(`const r = await __PVQ__.invoke('upload_asset', { fileData: window.__benchBytes, originalName: 'bench-bytes.glb' });
                 window.__stored = (await __PVQ__.path.appDataDir()) + r.file_path`),
        ).then(async (r) => {
          // Measured on disk, then removed: five rounds of the largest size would fill a small disk.
          const stored = await inPage(app.session, 'return window.__stored')
          arrived = statSync(stored).size
          rmSync(stored)
          return r
        })
      },
      write: async () => {
        const webPids = await fresh()
        const r = await sampled(windowPid, webPids, () => timed(`await __PVQ__.fs.writeFile(window.__benchPath, window.__benchBytes)`))
        written = statSync(await inPage(app.session, 'return window.__benchPath')).size
        return r
      },
    })
    const row = (name, list) =>
      console.log(
        `  ${name.padEnd(16)} ${spread(list, 0)} ms; window grows ${spread(
          list.map((r) => r.window / 1048576),
          0,
        )} MiB, ` +
          `web processes ${spread(
            list.map((r) => r.web / 1048576),
            0,
          )} MiB; page frame ${spread(
            list.map((r) => r.frame),
            0,
          )} ms`,
      )
    console.log(`${mib(size * 1048576)} requested: the command stored ${mib(arrived)}, the file write stored ${mib(written)} (median [min..max])`)
    row('command (bytes)', runs.command)
    row('page file write', runs.write)
    console.log(`RATIO bytes ${size} MiB command / file write: ${ratio(runs.command, runs.write)}`)
  }
  console.log(`after the run: ${loadText()}`)
} finally {
  await app.stop()
  await display.stop()
  home.remove()
}
