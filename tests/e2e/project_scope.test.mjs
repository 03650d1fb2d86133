// A stored project folder that would open the whole disk to the page: the program falls back to
// the default folder, says so once, and the local-file protocol stays within its folders.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, test } from 'node:test'
import { inPage, invokeHeadless, useApp } from './lib/harness.mjs'

describe('project folder scope', () => {
  const ctx = useApp({
    prepare: async (home) => {
      await invokeHeadless(home, 'set_setting', { key: 'project_dir', value: '/' })
      mkdirSync(join(home.dataDir, 'sitepack'), { recursive: true })
      writeFileSync(join(home.dataDir, 'sitepack', 'ok.txt'), 'inside')
    },
  })

  const status = `const r = await fetch(__PVQ__.convertFileSrc(arguments[0])); return r.status`

  test('a stored "/" does not open /etc/passwd, the home or pvq.db; sitepack still loads', async () => {
    const { s, home } = ctx
    assert.equal(await inPage(s, status, ['/etc/passwd']), 403)
    assert.equal(await inPage(s, status, [join(home.dataDir, 'pvq.db')]), 403)
    if (process.env.HOME && existsSync(join(process.env.HOME, '.bashrc')))
      assert.equal(await inPage(s, status, [join(process.env.HOME, '.bashrc')]), 403)
    assert.equal(await inPage(s, status, [join(home.dataDir, 'sitepack', 'ok.txt')]), 200)
    const log = readFileSync(join(home.dataDir, 'logs', 'backend.log'), 'utf8')
    const warnings = log.split('\n').filter((l) => l.includes('项目目录设置不可用'))
    assert.equal(warnings.length, 1, log)
    assert.match(warnings[0], /\[WARN\]/)
  })
})
