// The socket address of the phone page: same host and port as the page, "wss:" under https.
import type { RemoteBootstrap } from './bootstrap'

export interface PageLocation {
  protocol: string
  host: string
}

export const SOCKET_PATH = '/remote/ws'

export function buildSocketUrl(location: PageLocation, boot: RemoteBootstrap, name: string): string {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:'
  // URLSearchParams is the URL standard's form serializer: space to "+", "*-._" kept, UTF-8 escapes.
  const query = new URLSearchParams([
    ['service', boot.service],
    ['token', boot.token],
    ['name', name],
  ])
  return `${scheme}//${location.host}${SOCKET_PATH}?${query.toString()}`
}
