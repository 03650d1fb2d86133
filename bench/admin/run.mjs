// The administration pages' hot paths in headless chromium: highlighting 5,000 lines of CSS and
// 2,000 HTML tags against CodeMirror's CSS and HTML parsers on the same text, and one settings
// edit saved as the settings page saves it against the bare set_setting calls that edit needs.
// Every contender on a fresh page, interleaved over the rounds; medians, spread and ratios.
// Run from web/: node ../bench/admin/run.mjs
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'
import { launch } from '../../web/tests/browser/harness.mjs'
import { interleaved, loadText, ratio, ROUNDS, spread } from '../lib/rounds.mjs'

// The page's own tool chain: esbuild as installed for the web build.
const { build } = createRequire(new URL('../../web/package.json', import.meta.url))('esbuild')
const entry = fileURLToPath(new URL('./entry.ts', import.meta.url))
const stub = fileURLToPath(new URL('./uiKitStub.ts', import.meta.url))
const bundle = await build({
  entryPoints: [entry],
  bundle: true,
  write: false,
  format: 'iife',
  globalName: 'adminBench',
  // The toasts of the settings form are not measured: the UI kit is left out.
  alias: { 'element-plus': stub },
  define: { 'process.env.NODE_ENV': '"production"' },
  nodePaths: [fileURLToPath(new URL('../../web/node_modules', import.meta.url))],
})

const { context, close } = await launch()
try {
  const fresh = (expr) => async () => {
    const page = await context.newPage()
    await page.setContent('<!doctype html><title>admin bench</title>')
    await page.addScriptTag({ content: bundle.outputFiles[0].text })
    const r = await page.evaluate(expr)
    await page.close()
    return r
  }
  console.log(`${ROUNDS} rounds, interleaved, fresh pages; ${loadText()}`)
  const kb = (n) => `${(n / 1024).toFixed(0)} KB`
  for (const [language, what] of [
    ['css', 'CSS, 5000 lines'],
    ['html', 'HTML, 2000 tags'],
  ]) {
    const r = await interleaved({
      ours: fresh(`window.adminBench.highlighting('ours', '${language}')`),
      codemirror: fresh(`window.adminBench.highlighting('codemirror', '${language}')`),
    })
    console.log(`${what} (${kb(r.ours[0].bytes)}): ours ${spread(r.ours, 2)} ms, @codemirror/lang-${language} ${spread(r.codemirror, 2)} ms`)
    console.log(`RATIO ${language} highlighting ours / CodeMirror: ${ratio(r.ours, r.codemirror)}`)
  }
  const a = await interleaved({
    page: fresh(`window.adminBench.autosave('page')`),
    bare: fresh(`window.adminBench.autosave('bare')`),
  })
  console.log(
    `settings edit: saved by the page ${spread(
      a.page.map((x) => x.ms * 1000),
      0,
    )} us (${a.page[0].calls} set_setting per edit), ` +
      `bare calls ${spread(
        a.bare.map((x) => x.ms * 1000),
        0,
      )} us (${a.bare[0].calls} per edit)`,
  )
  console.log(`RATIO settings edit / bare calls: ${ratio(a.page, a.bare)}`)
} finally {
  await close()
}
