// Argument shaping shared by the command wrappers.

/** Empty text, 0, false, null and undefined are sent as null. */
export function valueOrNull<T>(value: T | null | undefined): T | null {
  return value ? value : null
}
