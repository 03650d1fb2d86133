// What the admin benchmark runs in the browser: our highlighter beside CodeMirror's own parsers,
// and one settings autosave beside bare setting writes, both over a fake bridge.
import { cssLanguage } from '@codemirror/lang-css'
import { htmlLanguage } from '@codemirror/lang-html'
import { highlightRanges } from '../../web/src/admin/codeEditor/highlight'
import { invoke } from '../../web/src/bridge'
import { defaultSettings, SETTING_KEYS, settingText, type SettingsValues } from '../../web/src/admin/settings/settingsTable'
import { useSettingsForm } from '../../web/src/shared/settingsForm'
import { reactive } from 'vue'

export function cssText(lines: number): string {
  const out: string[] = []
  for (let i = 0; out.length < lines; i++) {
    out.push(`.card-${i} > .title:hover {`, `  color: #1e293b;`, `  margin: ${i % 40}px 0 1.5rem calc(100% - 12px);`, `  background: linear-gradient(90deg, rgba(0, 0, 0, 0.${i % 9}), #fff);`, `  /* note ${i} */`, `}`)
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

export function highlighting(rounds = 20) {
  const css = cssText(5000)
  const html = htmlText(2000)
  return {
    cssBytes: css.length,
    htmlBytes: html.length,
    ours: { css: timed(() => highlightRanges(css, 'css'), rounds), html: timed(() => highlightRanges(html, 'html'), rounds) },
    codemirror: { css: timed(() => cssLanguage.parser.parse(css), rounds), html: timed(() => htmlLanguage.parser.parse(html), rounds) },
  }
}

function installFakeBridge(): void {
  const store = new Map<string, string>()
  ;(window as unknown as { __PVQ__: unknown }).__PVQ__ = {
    async invoke(cmd: string, args: Record<string, string>) {
      if (cmd === 'set_setting') store.set(args.key, args.value)
      return cmd === 'get_setting' ? (store.get(args.key) ?? null) : null
    },
  }
}

export async function autosave(rounds = 200) {
  installFakeBridge()
  const values = reactive(defaultSettings()) as SettingsValues
  const form = useSettingsForm<SettingsValues>({
    values: () => values,
    load: async () => {},
    write: async (taken) => {
      for (const key of SETTING_KEYS) await invoke('set_setting', { key, value: settingText(key, taken[key]) })
    },
    loadFailure: 'load',
    saveLog: 'save',
  })
  await form.load()
  let t0 = performance.now()
  for (let i = 0; i < rounds; i++) {
    values.loop_time = 2 + (i % 50)
    await form.save()
  }
  const page = (performance.now() - t0) / rounds
  t0 = performance.now()
  for (let i = 0; i < rounds; i++) {
    for (const key of SETTING_KEYS) await invoke('set_setting', { key, value: String(i) })
  }
  const bare = (performance.now() - t0) / rounds
  return { page, bare }
}
