// Page-wide basics in the real program: the UI kit speaks Chinese, the page has no frame of its
// own (the administration shell fits the window without scrolling), and the security policy lets
// data: fonts through while still refusing fonts from elsewhere.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { inPage, useApp, waitFor } from './lib/harness.mjs'

// A few bytes that are no real font: the policy decides before the font is decoded.
const DATA_FONT = 'url(data:font/woff2;base64,d09GMgABAAAAAA==)'

describe('page-wide basics', () => {
  const ctx = useApp()

  const goAdmin = async () => {
    await ctx.s.execute(`location.hash = '#/admin'; return true`)
    await waitFor('the administration shell', () => ctx.s.execute(`return !!document.querySelector('.admin-layout [data-test="back"]')`))
  }

  test('an empty table of the UI kit says "暂无数据" and its boxes answer "确定"', async () => {
    await goAdmin()
    // A bare table of the page's own UI kit, shown by the page's own router.
    await ctx.s.execute(`const app = document.querySelector('#app').__vue_app__
      const router = app.config.globalProperties.$router
      router.addRoute({ path: '/e2e-empty-table', component: app.component('ElTable') })
      router.push('/e2e-empty-table'); return true`)
    const empty = await waitFor('the empty table', () =>
      ctx.s.execute(`const e = document.querySelector('.el-table__empty-text'); return e && e.textContent.trim()`),
    )
    assert.equal(empty, '暂无数据')
    const button = await inPage(
      ctx.s,
      `const app = document.querySelector('#app').__vue_app__
      const shown = app.config.globalProperties.$alert('e2e', 'e2e').catch(() => {})
      let b
      while (!(b = document.querySelector('.el-message-box__btns .el-button--primary'))) await new Promise((r) => setTimeout(r, 20))
      const text = b.textContent.trim()
      b.click()
      await shown
      return text`,
    )
    assert.equal(button, '确定')
  })

  test('the page has no margin and the administration shell fits the window', async () => {
    await goAdmin()
    const layout = await ctx.s.execute(`const b = getComputedStyle(document.body), h = getComputedStyle(document.documentElement)
      const root = document.scrollingElement
      const back = document.querySelector('[data-test="back"]').getBoundingClientRect()
      return { body: [b.marginTop, b.marginRight, b.marginBottom, b.marginLeft, b.paddingTop].join(' '), html: h.marginTop,
               scrollsY: root.scrollHeight > root.clientHeight, scrollsX: root.scrollWidth > root.clientWidth,
               backInView: back.bottom <= innerHeight && back.top >= 0 }`)
    assert.deepEqual(layout, { body: '0px 0px 0px 0px 0px', html: '0px', scrollsY: false, scrollsX: false, backInView: true })
  })

  test('a data: font raises no policy violation; a font from elsewhere does', async () => {
    const meta = await ctx.s.execute(`return document.querySelector('meta[http-equiv="Content-Security-Policy"]').content`)
    assert.match(meta, /(^|; )font-src 'self' data:(;|$)/)
    const violations = await inPage(
      ctx.s,
      `const seen = []
      const record = (e) => seen.push(e.effectiveDirective + ' ' + e.blockedURI.slice(0, 5))
      document.addEventListener('securitypolicyviolation', record)
      const load = (src) => new FontFace('e2e-probe', src).load().catch(() => {})
      await load(arguments[0])
      await load('url(http://127.0.0.1:9/e2e.woff2)')
      // Violation events are queued as tasks: wait for the refused one before reading the list.
      for (let i = 0; i < 100 && seen.length === 0; i++) await new Promise((r) => setTimeout(r, 20))
      document.removeEventListener('securitypolicyviolation', record)
      return seen`,
      [DATA_FONT],
    )
    assert.deepEqual(violations, ['font-src http:'])
  })
})
