import { createRouter, createWebHashHistory, type RouteRecordRaw, type RouterHistory } from 'vue-router'
import Admin from '../admin/AdminShell.vue'
import Rtt from '../pages/rtt/SensorTest.vue'
import Moni from '../pages/moni/RemotePlaceholder.vue'
import GpuMode from '../display/GpuMode.vue'
import ExhibitConfig from '../admin/exhibitConfig/ExhibitConfig.vue'
import TestImage from '../editors/image/TestImage.vue'
import TestModel from '../editors/model/TestModel.vue'

// No catch-all: an unknown fragment renders nothing in the root's outlet.
export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/main' },
  { path: '/main', component: GpuMode },
  { path: '/rtt', component: Rtt },
  { path: '/mn', component: Moni },
  { path: '/admin', component: Admin },
  { path: '/exhibit-config/:id/:name?', component: ExhibitConfig },
  { path: '/test-model', component: TestModel },
  { path: '/test-image', component: TestImage },
]

export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  const router = createRouter({ history, routes })
  // One guard before every navigation; it lets every navigation through.
  router.beforeEach(() => true)
  return router
}
