import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { readBootstrap } from '../../src/remote/bootstrap'
import { BOOTSTRAP_STATEMENT } from '../../vite.remote.config'

describe('phone page bootstrap', () => {
  it('reads the two texts and nothing else', () => {
    expect(readBootstrap({ service: 'svc_1', token: '</script>' })).toEqual({ service: 'svc_1', token: '</script>' })
    expect(readBootstrap({ service: 5, token: null, other: 'x' })).toEqual({ service: '', token: '' })
    expect(readBootstrap(null)).toEqual({ service: '', token: '' })
  })

  it('the entry names the page and the statement holds the placeholder once', () => {
    const html = readFileSync(new URL('../../remote.html', import.meta.url), 'utf8')
    expect(html).toContain('<html lang="zh-CN">')
    expect(html).toContain('<title>PVQ 局域网遥控</title>')
    expect(BOOTSTRAP_STATEMENT).toBe('const BOOTSTRAP = __PVQ_REMOTE_BOOTSTRAP__;')
  })
})
