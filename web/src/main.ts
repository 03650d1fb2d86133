// Page start-up, in this order: console forwarding, the automation mark, the root component, the
// UI kit in Chinese with its icon set, the 2D canvas components, the router, then the mount on #app.
import './app/installConsole'
import { createApp } from 'vue'
import ElementPlus from 'element-plus'
import 'element-plus/dist/index.css'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import * as ElementPlusIcons from '@element-plus/icons-vue'
import VueKonva from 'vue-konva'
import App from './App.vue'
import { createAppRouter } from './app/router'
import './app/global.css'
import { markAutomation } from './app/automation'

markAutomation(document.documentElement, navigator)

const app = createApp(App)
app.use(ElementPlus, { locale: zhCn })
for (const [name, component] of Object.entries(ElementPlusIcons)) app.component(name, component)
app.use(VueKonva)
app.use(createAppRouter())
app.mount('#app')
