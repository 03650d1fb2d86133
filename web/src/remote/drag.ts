// Touchpad movement goes out in CSS pixels to the nearest thousandth; Math.round sends a tie
// to the larger value. A negative tie comes out as -0, which counts as nothing to send.
export function roundDx(dx: number): number {
  if (!Number.isFinite(dx)) return 0
  const value = Math.round(dx * 1000) / 1000
  return value === 0 ? 0 : value
}
