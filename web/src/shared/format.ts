/**
 * Size text of the administration pages (1024-based): "0 B" when absent or 0, then B, KB and MB
 * with one decimal; `withGigabytes` adds GB with two decimals from 1 GiB on (settings page).
 */
export function formatSize(bytes: number | null | undefined, withGigabytes = false): string {
  if (!bytes || !Number.isFinite(bytes)) return '0 B'
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  if (withGigabytes && bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(2)} GB`
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`
}

const HTML_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

/** Text -> HTML text: &, <, >, " and ' as entities. */
export function escapeHtml(text: string): string {
  return String(text ?? '').replace(/[&<>"']/g, (c) => HTML_ESCAPES[c])
}
