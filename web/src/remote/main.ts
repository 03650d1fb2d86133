// The phone page's entry. The service writes the bootstrap (the join link's service id and token)
// into the page as the script's first statement.
import './remote.css'
import { readBootstrap } from './bootstrap'
import { RemotePage } from './remotePage'

const page = new RemotePage({
  document,
  location: window.location,
  bootstrap: readBootstrap(BOOTSTRAP),
  // Private mode may throw on the mere access to localStorage.
  storage: () => {
    try {
      return window.localStorage
    } catch {
      return null
    }
  },
  createSocket: (url) => new WebSocket(url),
  requestFrame: (callback) => window.requestAnimationFrame(callback),
  cancelFrame: (id) => window.cancelAnimationFrame(id),
})
page.start()
window.addEventListener('pagehide', () => page.stop())
// A page restored from the back-forward cache counts as loaded again.
window.addEventListener('pageshow', (event) => {
  if (event.persisted) page.reconnectNow()
})
