// Texts of the service that mean the phone must not come back by itself: refused, taken over,
// cut off by the desktop, or the service stopped.
export const STOP_WORDS = ['拒绝', '接管', '已断开当前遥控连接', '服务已停止'] as const

export function shouldBlockReconnect(text: string | null | undefined): boolean {
  const value = text ?? ''
  return STOP_WORDS.some((word) => value.includes(word))
}
