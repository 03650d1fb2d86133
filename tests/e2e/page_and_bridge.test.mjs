// The compiled-in page, its security policy, and the command bridge.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { before, describe, test } from 'node:test'
import { inPage, rejectionOf, useApp } from './lib/harness.mjs'

const config = JSON.parse(readFileSync(new URL('../../config/app.json', import.meta.url), 'utf8'))
const policy = Object.entries(config.app.security.csp)
  .map(([d, sources]) => [d, ...sources].join(' '))
  .join('; ')

describe('page and bridge', () => {
  const ctx = useApp()
  let s
  before(() => {
    s = ctx.s
  })

  test('the entry page loads from the compiled-in table with the policy as header and meta element', async () => {
    const page = await inPage(
      s,
      `const res = await fetch('/index.html');
       const meta = document.head.firstElementChild;
       return { href: location.origin + location.pathname, title: document.title, lang: document.documentElement.lang,
                app: !!document.getElementById('app'), header: res.headers.get('content-security-policy'),
                metaEquiv: meta && meta.httpEquiv, metaContent: meta && meta.content,
                hdri: (await fetch('/HDRIs/GSG_PRO_STUDIOS_METAL_039.jpg')).headers.get('content-type'),
                missing: (await fetch('/no-such-file.js')).status }`,
    )
    assert.equal(page.href, 'pvq://localhost/index.html')
    assert.equal(page.title, '产品展示')
    assert.equal(page.lang, 'zh-CN')
    assert.ok(page.app)
    assert.equal(page.header, policy)
    assert.equal(page.metaEquiv, 'Content-Security-Policy')
    assert.equal(page.metaContent, policy)
    assert.equal(page.hdri, 'image/jpeg')
    assert.equal(page.missing, 404)
  })

  test('invoke answers with the command value and rejects with the plain error text', async () => {
    assert.equal(await inPage(s, `return await __PVQ__.invoke('get_app_version')`), '5.9.2')
    assert.equal(
      await inPage(
        s,
        `await __PVQ__.invoke('set_setting', { key: 'e2e_key', value: '值 "1"' });
         return await __PVQ__.invoke('get_setting', { key: 'e2e_key' })`,
      ),
      '值 "1"',
    )
    const cases = [
      [`__PVQ__.invoke('x')`, 'Command x not found'],
      [`__PVQ__.invoke('get_exhibits ')`, 'Command get_exhibits  not found'],
      [`__PVQ__.invoke('getSetting', { key: 'a' })`, 'Command getSetting not found'],
      [`__PVQ__.invoke('get_setting', {})`, 'invalid args `key` for command `get_setting`: command get_setting missing required key key'],
    ]
    for (const [call, text] of cases) {
      const r = await rejectionOf(s, `return await ${call}`)
      assert.equal(r.text, text, call)
      assert.equal(r.type, 'string', call)
    }
    const bad = await rejectionOf(s, `return await __PVQ__.invoke('set_fullscreen', { fullscreen: 'yes' })`)
    assert.match(bad.text, /^invalid args `fullscreen` for command `set_fullscreen`: /)
  })

  test('concurrent calls each get their own answer', async () => {
    const values = await inPage(
      s,
      `const keys = Array.from({ length: 40 }, (_, i) => 'k' + i);
       await Promise.all(keys.map((k) => __PVQ__.invoke('set_setting', { key: k, value: 'v-' + k })));
       return await Promise.all(keys.map((k) => __PVQ__.invoke('get_setting', { key: k })));`,
    )
    assert.deepEqual(
      values,
      Array.from({ length: 40 }, (_, i) => `v-k${i}`),
    )
  })

  test('an inline script inserted into the page does not run, nor does eval', async () => {
    const r = await inPage(
      s,
      `const violation = new Promise((resolve) =>
         document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true }));
       const el = document.createElement('script');
       el.textContent = 'window.__inlineRan = true';
       document.body.appendChild(el);
       const directive = await violation;
       let evalError = null;
       try { eval('1 + 1') } catch (e) { evalError = e.name }
       return { directive, ran: window.__inlineRan === true, evalError }`,
    )
    assert.equal(r.ran, false)
    assert.match(r.directive, /^script-src/)
    assert.equal(r.evalError, 'EvalError')
  })

  test('the shim cannot be replaced by the page', async () => {
    const r = await inPage(
      s,
      `const before = window.__PVQ__;
       try { window.__PVQ__ = {} } catch {}
       try { window.__PVQ__.invoke = () => 1 } catch {}
       return { same: window.__PVQ__ === before, label: __PVQ__.window.label,
                url: __PVQ__.convertFileSrc('/home/u/a b/模型#1.glb') }`,
    )
    assert.ok(r.same)
    assert.equal(r.label, 'main')
    assert.equal(r.url, 'asset://localhost/home/u/a%20b/%E6%A8%A1%E5%9E%8B%231.glb')
  })
})
