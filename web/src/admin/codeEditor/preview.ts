// What the editor panel's preview shows while the HTML or the CSS is still empty.

export const EDITOR_FALLBACK_HTML = '<div class="html-css-editor-empty">请输入 HTML 内容</div>'

export const EDITOR_FALLBACK_CSS = `.html-css-editor-empty {
  width: 100%;
  min-height: 120px;
  padding: 24px;
  border: 1px dashed rgba(148, 163, 184, 0.56);
  border-radius: 16px;
  color: rgba(100, 116, 139, 0.92);
  font-size: 15px;
  line-height: 1.6;
  text-align: center;
  background: rgba(255, 255, 255, 0.8);
}`

export interface PreviewInput {
  html: string
  css: string
  fallbackHtml: string
  fallbackCss: string
}

/** The panel's preview: the fallback box when there is no HTML, styled by the fallback CSS too. */
export function panelPreview({ html, css, fallbackHtml, fallbackCss }: PreviewInput): { html: string; css: string } {
  const ownHtml = html.trim()
  const ownCss = css.trim()
  const shownHtml = ownHtml || fallbackHtml
  if (!ownCss) return { html: shownHtml, css: fallbackCss }
  return { html: shownHtml, css: ownHtml ? ownCss : `${ownCss}\n${fallbackCss}` }
}
