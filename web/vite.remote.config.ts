import { defineConfig, type Plugin } from 'vite'

// The phone page is served as one self-contained HTML file: its script and style are inlined, and
// the script begins with the statement the service fills in. Vite already builds the main page, so
// this small plugin does the inlining rather than a further bundler or an inlining package.
export const BOOTSTRAP_STATEMENT = 'const BOOTSTRAP = __PVQ_REMOTE_BOOTSTRAP__;'

export function inlineRemotePage(): Plugin {
  return {
    name: 'pvq-remote-inline',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const html = Object.values(bundle).find((f) => f.type === 'asset' && f.fileName.endsWith('.html'))
      if (!html || html.type !== 'asset') return this.error('remote page: no HTML output')
      let text = String(html.source)
      const scripts = Object.values(bundle).filter((f) => f.type === 'chunk')
      if (scripts.length !== 1) return this.error(`remote page: expected one script, got ${scripts.length}`)
      const script = scripts[0]
      if (script.type !== 'chunk') return
      const tag = new RegExp(`<script[^>]*src="[^"]*${script.fileName}"[^>]*></script>`)
      if (!tag.test(text)) return this.error('remote page: script tag not found')
      const code = script.code.replace(/<\/(script)/gi, '<\\/$1')
      // An HTML comment opener inside the script would change how the parser finds its end.
      if (code.includes('<!--')) return this.error('remote page: the script holds "<!--"')
      text = text.replace(tag, () => `<script type="module">${BOOTSTRAP_STATEMENT}\n${code}</script>`)
      for (const f of Object.values(bundle)) {
        if (f.type !== 'asset' || !f.fileName.endsWith('.css')) continue
        const link = new RegExp(`<link[^>]*href="[^"]*${f.fileName}"[^>]*>`)
        text = text.replace(link, () => `<style>${String(f.source)}</style>`)
        delete bundle[f.fileName]
      }
      delete bundle[script.fileName]
      const count = text.split('__PVQ_REMOTE_BOOTSTRAP__').length - 1
      if (count !== 1) return this.error(`remote page: the bootstrap placeholder occurs ${count} times`)
      html.source = text
    },
  }
}

export default defineConfig({
  plugins: [inlineRemotePage()],
  base: './',
  publicDir: false,
  build: {
    outDir: 'dist-remote',
    emptyOutDir: true,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: { input: 'remote.html' },
  },
})
