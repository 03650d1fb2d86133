// happy-dom answers an element's toString() with its outerHTML; browsers answer "[object HTMLDivElement]".
// The UI kit's popper asks toString() of every element it measures, so under happy-dom each tooltip and
// select serialised the whole page again and again (most of a settings-page mount's time). Give elements
// the browser's answer.
if (typeof globalThis.Element === 'function') {
  Object.defineProperty(globalThis.Element.prototype, 'toString', {
    configurable: true,
    writable: true,
    value(this: Element) {
      return `[object ${this.constructor?.name || 'HTMLElement'}]`
    },
  })
}
