// The built phone page is one self-contained file whose script begins with the bootstrap.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { build } from 'vite'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'

let out: string
let html: string

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'pvq-remote-build-'))
  await build({ configFile: 'vite.remote.config.ts', logLevel: 'silent', build: { outDir: out } })
  html = readFileSync(join(out, 'remote.html'), 'utf8')
}, 120000)

afterAll(() => rmSync(out, { recursive: true, force: true }))

describe('built phone page', () => {
  it('is one file with its style and script inline and nothing else to load', () => {
    expect(readdirSync(out)).toEqual(['remote.html'])
    expect(html).toMatch(/<style>[^<]*\.touchpad/)
    expect(html).not.toMatch(/\s(src|href)=/i)
    expect(html).not.toContain('sourceMappingURL')
    expect(html.match(/<script\b/g)).toHaveLength(1)
  })

  it('holds the placeholder once, as the first statement of the script', () => {
    expect(html.split('__PVQ_REMOTE_BOOTSTRAP__')).toHaveLength(2)
    expect(html).toMatch(/<script type="module">const BOOTSTRAP = __PVQ_REMOTE_BOOTSTRAP__;\n/)
    const script = html.slice(html.indexOf('<script'), html.indexOf('</script>'))
    expect(script).not.toContain('<!--')
  })
})
