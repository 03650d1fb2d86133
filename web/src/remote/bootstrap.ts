// The bootstrap object the service writes into the page; missing or odd members read as empty.
export interface RemoteBootstrap {
  service: string
  token: string
}

declare global {
  const BOOTSTRAP: unknown
}

export function readBootstrap(raw: unknown): RemoteBootstrap {
  const obj = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {}
  const text = (v: unknown) => (typeof v === 'string' ? v : '')
  return { service: text(obj.service), token: text(obj.token) }
}
