// The administration pages' hot paths in headless chromium, one run, ratios printed:
// highlighting 5,000 lines of CSS and 2,000 HTML tags against CodeMirror's CSS and HTML parsers
// on the same text, and one settings autosave (26 keys) against 26 bare set_setting calls.
// Run from web/: node ../bench/admin/run.mjs
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'
import { launch } from '../../web/tests/scene/harness.mjs'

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
  const page = await context.newPage()
  await page.setContent('<!doctype html><title>admin bench</title>')
  await page.addScriptTag({ content: bundle.outputFiles[0].text })
  const h = await page.evaluate(() => window.adminBench.highlighting())
  const kb = (n) => `${(n / 1024).toFixed(0)} KB`
  console.log(`CSS, 5000 lines (${kb(h.cssBytes)}): ours ${h.ours.css.toFixed(2)} ms, @codemirror/lang-css ${h.codemirror.css.toFixed(2)} ms, ratio ${(h.ours.css / h.codemirror.css).toFixed(2)}`)
  console.log(`HTML, 2000 tags (${kb(h.htmlBytes)}): ours ${h.ours.html.toFixed(2)} ms, @codemirror/lang-html ${h.codemirror.html.toFixed(2)} ms, ratio ${(h.ours.html / h.codemirror.html).toFixed(2)}`)
  const a = await page.evaluate(() => window.adminBench.autosave())
  console.log(`settings autosave (26 keys): ${(a.page * 1000).toFixed(0)} us, 26 bare set_setting ${(a.bare * 1000).toFixed(0)} us, ratio ${(a.page / a.bare).toFixed(2)}`)
} finally {
  await close()
}
