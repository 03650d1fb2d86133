// What the admin benchmark runs in the browser: our highlighter beside CodeMirror's own parsers,
// and one settings autosave beside bare setting writes, both over a fake bridge.
import { cssLanguage } from '@codemirror/lang-css'
import { htmlLanguage } from '@codemirror/lang-html'
import { highlightRanges } from '../../web/src/admin/codeEditor/highlight'
import { invoke } from '../../web/src/bridge'
import { defaultSettings, SETTING_KEYS, settingWrites, type SettingsValues } from '../../web/src/admin/settings/settingsTable'
import { settingsValues, useSettingsForm } from '../../web/src/shared/settingsForm'

export function cssText(lines: number): string {
  const out: string[] = []
  for (let i = 0; out.length < lines; i++) {
    out.push(
      `.card-${i} > .title:hover {`,
      `  color: #1e293b;`,
      `  margin: ${i % 40}px 0 1.5rem calc(100% - 12px);`,
      `  background: linear-gradient(90deg, rgba(0, 0, 0, 0.${i % 9}), #fff);`,
      `  /* note ${i} */`,
      `}`,
    )
  }
  return out.slice(0, lines).join('\n')
}

export function htmlText(tags: number): string {
  const out: string[] = []
  for (let i = 0; i < tags; i += 2) out.push(`<div class="row r${i}" data-i='${i}'>`, `  <span title="x${i}">item ${i}</span>`, `</div>`)
  return out.join('\n')
}

function timed(run: () => unknown, rounds: number): number {
  run()
  const t0 = performance.now()
  for (let i = 0; i < rounds; i++) run()
  return (performance.now() - t0) / rounds
}

/** One contender of the highlighting comparison (the runner gives each a fresh page). */
export function highlighting(which: 'ours' | 'codemirror', language: 'css' | 'html', rounds = 20) {
  const text = language === 'css' ? cssText(5000) : htmlText(2000)
  const parse = which === 'ours' ? () => highlightRanges(text, language) : () => (language === 'css' ? cssLanguage : htmlLanguage).parser.parse(text)
  return { ms: timed(parse, rounds), bytes: text.length }
}

// Answers each call after a real asynchronous hop (a message through a channel, as a call to the
// program takes), so a call costs what a message costs and not nothing.
function installFakeBridge(): void {
  const store = new Map<string, string>()
  const channel = new MessageChannel()
  const waiting: (() => void)[] = []
  channel.port2.onmessage = () => waiting.shift()?.()
  ;(window as unknown as { __PVQ__: unknown }).__PVQ__ = {
    async invoke(cmd: string, args: Record<string, string>) {
      await new Promise<void>((done) => {
        waiting.push(done)
        channel.port1.postMessage(JSON.stringify({ cmd, args }))
      })
      if (cmd === 'set_setting') store.set(args.key, args.value)
      return cmd === 'get_setting' ? (store.get(args.key) ?? null) : null
    },
  }
}

const WARM_UP_EDITS = 100

/**
 * One settings edit (the loop time), saved the way the settings page saves (only the keys whose
 * stored text changes), against the bare calls that edit needs; per edit, over `rounds` edits after
 * a warm-up.
 */
export async function autosave(which: 'page' | 'bare', rounds = 1000) {
  installFakeBridge()
  const values = settingsValues(defaultSettings())
  let stored: (string | null)[] = SETTING_KEYS.map(() => null)
  let calls = 0
  const form = useSettingsForm<SettingsValues>({
    values: () => values,
    load: async () => {
      stored = await Promise.all(SETTING_KEYS.map((key) => invoke<string | null>('get_setting', { key })))
    },
    write: async (taken) => {
      for (const [key, text] of settingWrites(stored, taken)) {
        await invoke('set_setting', { key, value: text })
        stored[SETTING_KEYS.indexOf(key)] = text
        calls++
      }
    },
    loadFailure: 'load',
    saveLog: 'save',
  })
  await form.load()
  const edit = async (i: number) => {
    if (which === 'page') {
      values.loop_time = 2 + (i % 50)
      await form.save()
    } else {
      await invoke('set_setting', { key: 'loop_time', value: String(2 + (i % 50)) })
      calls++
    }
  }
  // Both sides first run their code warm (the page's first save also stores every key).
  for (let i = 0; i < WARM_UP_EDITS; i++) await edit(i)
  calls = 0
  const t0 = performance.now()
  for (let i = 0; i < rounds; i++) await edit(WARM_UP_EDITS + i)
  return { ms: (performance.now() - t0) / rounds, calls: calls / rounds }
}
