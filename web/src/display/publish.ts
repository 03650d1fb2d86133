// The display state for the phones is published by the remote-control layer; until it plugs in,
// the page still calls this wherever that state may have changed.
import type { DisplayContext } from './state'

export function publishDisplayState(_ctx: DisplayContext): void {}
