// Imported first by the page start-up, so the console is forwarded before any other module logs.
import { forwardConsoleToLog } from './consoleForward'

forwardConsoleToLog()
