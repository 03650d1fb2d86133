// The phone page's entry. The service writes the bootstrap (the join link's service id and token)
// into the page as the script's first statement; the page itself arrives with the phone-page work.
import { readBootstrap } from './bootstrap'

const boot = readBootstrap(BOOTSTRAP)
document.documentElement.dataset.service = boot.service
