// The page's link with the phones: the display state it publishes and the commands it carries out.
import { publishRemoteDisplayState } from '../api/remoteControl'
import type { RemoteDisplayState } from '../api/types'
import { handleRemoteCommand } from './remote/commands'
import { buildRemoteDisplayState } from './remote/displayState'
import { createPublisher } from './remote/publisher'
import type { DisplayContext } from './state'

export function useRemoteDisplay(ctx: DisplayContext, routePath: () => string = () => '/main') {
  const build = () => buildRemoteDisplayState(ctx.state, routePath())
  const publisher = createPublisher({ build, send: (state) => publishRemoteDisplayState(state as RemoteDisplayState) })
  return {
    build,
    /** Schedules a publication (only in the program's window). */
    publish: () => {
      if (ctx.inShell()) publisher.schedule()
    },
    handle: (event: unknown) => handleRemoteCommand(ctx, event, routePath()),
    dispose: () => publisher.dispose(),
  }
}

export type RemoteDisplay = ReturnType<typeof useRemoteDisplay>
