// The real remote-control service run by `pvq-invoke --batch --events` on 127.0.0.1, with its
// datagrams sent to a loopback listener of the test's own; nothing leaves loopback.
import { spawn, spawnSync } from 'node:child_process'
import { createSocket } from 'node:dgram'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { setTimeout as sleep } from 'node:timers/promises'

// The end-to-end harness's waits and port picking: one copy for both kinds of test.
import { freePort, waitFor } from '../../../../tests/e2e/lib/harness.mjs'

export { waitFor }

export async function startService(invoke = process.env.PVQ_INVOKE) {
  if (!invoke) throw new Error('PVQ_INVOKE is not set')
  const home = mkdtempSync(join(tmpdir(), 'pvq-phone-service-'))
  const announce = createSocket('udp4')
  const datagrams = []
  announce.on('message', (m) => datagrams.push(m.toString()))
  await new Promise((resolve) => announce.bind(0, '127.0.0.1', resolve))
  const port = await freePort()
  const env = {
    ...process.env,
    XDG_DATA_HOME: home,
    PVQ_REMOTE_BIND: '127.0.0.1',
    PVQ_REMOTE_ANNOUNCE: `127.0.0.1:${announce.address().port}`,
  }
  for (const [key, value] of [
    ['remote_control_http_port', String(port)],
    ['remote_control_device_name', '展厅一号'],
    ['remote_control_enabled', 'true'],
  ]) {
    const r = spawnSync(invoke, ['set_setting', JSON.stringify({ key, value })], { env, encoding: 'utf8' })
    if (r.status !== 0) throw new Error(`set_setting ${key}: ${r.stderr}`)
  }
  const proc = spawn(invoke, ['--batch', '--events'], { env, stdio: ['pipe', 'pipe', 'inherit'] })
  const events = []
  const answers = []
  const waiting = []
  createInterface({ input: proc.stdout }).on('line', (line) => {
    const v = JSON.parse(line)
    if ('event' in v) events.push(v)
    else (waiting.shift() ?? (() => answers.push(v)))(v)
  })
  const exited = new Promise((resolve) => proc.once('exit', resolve))

  // One command at a time: the batch answers in order.
  async function call(cmd, args) {
    const answer = new Promise((resolve) => waiting.push(resolve))
    proc.stdin.write(JSON.stringify(args ? { cmd, args } : { cmd }) + '\n')
    const v = await answer
    if (!v.ok) throw new Error(`${cmd}: ${v.error}`)
    return v.value
  }

  const status = await waitFor('the service running', async () => {
    const s = await call('start_remote_control_service')
    return s.running && s
  })
  return {
    port,
    status,
    joinUrl: status.join_url,
    events,
    datagrams,
    call,
    eventsOf: (name) => events.filter((e) => e.event === name).map((e) => e.payload),
    async stop() {
      proc.stdin.end()
      const done = await Promise.race([exited, sleep(10000).then(() => 'timeout')])
      if (done === 'timeout') proc.kill('SIGKILL')
      announce.close()
      rmSync(home, { recursive: true, force: true })
    },
  }
}

/** A controllable display state with a few of everything the phone page lists. */
export function controllableState(extra = {}) {
  return {
    routePath: '/main',
    routeControllable: true,
    displayMode: 'detail',
    currentExhibit: { id: 2, projectName: 'ding', displayName: '青铜鼎' },
    exhibits: [
      { id: 1, projectName: 'jue', displayName: '青铜爵', type: 'm3d' },
      { id: 2, projectName: 'ding', displayName: '青铜鼎', type: 'm3d' },
    ],
    tpoints: [{ id: 'p1', label: '鼎耳' }],
    plusButtons: [{ index: 0 }],
    focusMode: { active: false },
    gallery: { open: false, available: true, index: 0, total: 3 },
    autoLoop: { active: false },
    backgroundMusic: { available: false, playing: false },
    contact: { available: false, open: false },
    intro: { available: true, visible: false },
    touchpadEnabled: true,
    ...extra,
  }
}
