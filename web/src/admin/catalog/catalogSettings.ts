// The catalogue's five stored settings, their reading (with the older plain-text tagline turned
// into HTML and CSS) and the texts written for them.
import { DEFAULT_TAGLINE_CSS, DEFAULT_TAGLINE_HTML, legacyTaglineCss, legacyTaglineHtml } from '../../features/tagline/tagline'

export interface CatalogValues {
  catalog_enabled: boolean
  catalog_buttons_coexist: boolean
  catalog_tagline_enabled: boolean
  catalog_tagline_html: string
  catalog_tagline_css: string
}

/** Saved in this order. */
export const CATALOG_KEYS = [
  'catalog_enabled',
  'catalog_buttons_coexist',
  'catalog_tagline_enabled',
  'catalog_tagline_html',
  'catalog_tagline_css',
] as const satisfies readonly (keyof CatalogValues)[]

/** The older tagline: read, never written here. */
export const LEGACY_TAGLINE_KEYS = [
  'catalog_tagline_text',
  'catalog_tagline_font_family',
  'catalog_tagline_color',
  'catalog_tagline_border_width',
  'catalog_tagline_border_color',
] as const

export type Stored = string | null

export function defaultCatalogValues(): CatalogValues {
  return {
    catalog_enabled: true,
    catalog_buttons_coexist: false,
    catalog_tagline_enabled: false,
    catalog_tagline_html: DEFAULT_TAGLINE_HTML,
    catalog_tagline_css: DEFAULT_TAGLINE_CSS,
  }
}

const BOOLEAN_KEYS = new Set<keyof CatalogValues>(['catalog_enabled', 'catalog_buttons_coexist', 'catalog_tagline_enabled'])

/**
 * The form's values from the stored texts: a stored text replaces the default; with no stored
 * (or a blank) HTML tagline but an older text, the older tagline is converted (and switched on when its own switch
 * was never stored).
 */
export function readCatalogValues(
  stored: Record<(typeof CATALOG_KEYS)[number], Stored>,
  legacy: Record<(typeof LEGACY_TAGLINE_KEYS)[number], Stored>,
): CatalogValues {
  const values = defaultCatalogValues() as unknown as Record<string, boolean | string>
  for (const key of CATALOG_KEYS) {
    const text = stored[key]
    if (text === null || text === undefined) continue
    values[key] = BOOLEAN_KEYS.has(key) ? text === 'true' : text
  }
  const result = values as unknown as CatalogValues
  const legacyText = legacy.catalog_tagline_text
  if ((stored.catalog_tagline_html ?? '').trim() === '' && typeof legacyText === 'string' && legacyText.trim() !== '') {
    result.catalog_tagline_html = legacyTaglineHtml(legacyText)
    const width = legacy.catalog_tagline_border_width
    result.catalog_tagline_css = legacyTaglineCss({
      fontFamily: legacy.catalog_tagline_font_family ?? undefined,
      color: legacy.catalog_tagline_color ?? undefined,
      borderWidth: width === null || width.trim() === '' ? 4 : Number.parseFloat(width.trim()),
      borderColor: legacy.catalog_tagline_border_color ?? undefined,
    })
    if (stored.catalog_tagline_enabled === null || stored.catalog_tagline_enabled === undefined) result.catalog_tagline_enabled = true
  }
  return result
}

export const catalogText = (value: boolean | string): string => (typeof value === 'boolean' ? (value ? 'true' : 'false') : value)

export const PREVIEW_EMPTY_HTML = '<div class="catalog-tagline-preview-empty">请输入 HTML 内容以实时预览</div>'

export const PREVIEW_EMPTY_CSS = `${DEFAULT_TAGLINE_CSS}

.catalog-tagline-preview-empty {
  width: 100%;
  min-height: 96px;
  padding: 24px;
  border: 1px dashed rgba(148, 163, 184, 0.56);
  border-radius: 18px;
  color: rgba(100, 116, 139, 0.92);
  font-size: 15px;
  line-height: 1.6;
  text-align: center;
  background: rgba(255, 255, 255, 0.78);
}`

/** The page's own preview: each of HTML and CSS falls back on its own when blank. */
export function catalogPreview(html: string, css: string): { html: string; css: string } {
  return { html: html.trim() || PREVIEW_EMPTY_HTML, css: css.trim() || PREVIEW_EMPTY_CSS }
}
