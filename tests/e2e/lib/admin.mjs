// The administration pages as the tests drive them: the menu, transient messages, message boxes
// and selects of the UI kit, each in one place so that a fix for a busy machine lands once.
import { fatal, waitFor } from './harness.mjs'
import { click, ELEMENT } from './elements.mjs'

const MESSAGES = `return Array.from(document.querySelectorAll('.el-message')).map((m) => ({
  text: m.textContent.trim(), error: m.classList.contains('el-message--error'), old: m.dataset.e2eOld === '1' }))`
// Marks the messages shown now, so that a wait for what comes next does not take them as its outcome.
const MARK_MESSAGES = `document.querySelectorAll('.el-message').forEach((m) => { m.dataset.e2eOld = '1' }); return true`

export function adminPages(session) {
  const s = () => (typeof session === 'function' ? session() : session)
  const exists = (css) => s().execute('return !!document.querySelector(arguments[0])', [css])
  const text = (css) => s().execute('return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])

  const pages = {
    // Opens `#/admin` and, when given, the menu entry `menu-<key>`, then waits for `ready`.
    async open(key, ready) {
      await s().execute(`location.hash = '#/admin'; return true`)
      await waitFor('the admin menu', () => exists('.admin-menu'))
      if (!key) return
      await click(s(), `[data-test="menu-${key}"]`)
      if (ready) await waitFor(`the ${key} page`, () => exists(ready))
    },
    text,
    // The texts of the transient messages shown now, oldest first.
    async messages() {
      return (await s().execute(MESSAGES)).map((m) => m.text)
    },
    async lastMessage() {
      return (await pages.messages()).pop() ?? null
    },
    // Waits until a transient message matches `expected` (its exact text, or a RegExp) and gives
    // its text. An error message that does not match ends the wait at once: it is the outcome. One
    // still shown from an earlier step (messages stay a few seconds) is not.
    async message(expected, { bound } = {}) {
      const matches = (t) => (expected instanceof RegExp ? expected.test(t) : t === expected)
      await s().execute(MARK_MESSAGES)
      return waitFor(
        `the message ${expected}`,
        async () => {
          const shown = await s().execute(MESSAGES)
          const hit = shown.find((m) => m.text && matches(m.text))
          if (hit) return hit.text
          const error = shown.find((m) => m.error && m.text && !m.old)
          if (error) throw fatal(`the page reported: ${error.text}`)
          return null
        },
        { bound },
      )
    },
    // Waits until no transient message is shown (one may lie over the next button).
    noMessages: () => waitFor('the messages gone', async () => (await pages.messages()).length === 0),
    messageBox: {
      // Waits for the message box whose title or message contains `words`; gives its message.
      async shown(words, { bound } = {}) {
        await waitFor(
          `the message box ${words}`,
          () => s().execute(`const b = document.querySelector('.el-message-box'); return !!b && b.textContent.includes(arguments[0])`, [words]),
          { bound },
        )
        return text('.el-message-box__message')
      },
      title: () => text('.el-message-box__title'),
      confirmText: () => text('.el-message-box__btns .el-button--primary'),
      // Presses its primary button; `answered: false` for a button that ends the program.
      confirm: (options) => click(s(), '.el-message-box__btns .el-button--primary', options),
      cancel: () => click(s(), '.el-message-box__btns .el-button:not(.el-button--primary)'),
    },
    // Picks the option `label` in the select under `selectCss`, opening its list as needed.
    choose(selectCss, label) {
      return waitFor(
        `the option ${label}`,
        async () => {
          const found = await s().cmd('POST', '/elements', {
            using: 'xpath',
            value: `//li[contains(@class,'el-select-dropdown__item')][normalize-space(.)='${label}']`,
          })
          const option = found[0]?.[ELEMENT]
          if (!option || !(await s().cmd('GET', `/element/${option}/displayed`))) {
            await click(s(), `${selectCss} .el-select__wrapper`)
            return false
          }
          await click(s(), { id: option })
          return true
        },
        { every: 500, bound: 90000 },
      )
    },
  }
  return pages
}
