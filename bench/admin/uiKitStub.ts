// Stands in for the UI kit in the benchmark bundle: messages and boxes do nothing.
const quiet = () => {}
export const ElMessage = { success: quiet, error: quiet, warning: quiet, info: quiet }
export const ElMessageBox = { confirm: async () => {}, alert: async () => {} }
