// A page driven by the end-to-end tests (the shell marks its views as controlled by automation,
// which the page sees as navigator.webdriver) turns transitions and animations off through one
// class on the root: a test's click then never aims at a box still moving into place.
export const AUTOMATION_CLASS = 'pvq-automation'

export function markAutomation(root: Element, nav: { webdriver?: boolean }): boolean {
  const on = nav.webdriver === true
  root.classList.toggle(AUTOMATION_CLASS, on)
  return on
}
