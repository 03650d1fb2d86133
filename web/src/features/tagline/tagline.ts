// The catalogue's tagline texts: its older plain-text form turned into HTML and CSS, and the default
// offered by the catalogue settings. Shared by the display and the admin's catalogue settings.

const FONT_STACK = '"Microsoft YaHei", "PingFang SC", "Helvetica Neue", Arial, sans-serif'

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function legacyTaglineHtml(text: string): string {
  if (!text) return ''
  const escaped = text.replace(/[&<>"']/g, (c) => ESCAPES[c]).replace(/\r?\n/g, '<br />')
  return `<div class="catalog-tagline-legacy">${escaped}</div>`
}

export function legacyTaglineCss(o: { fontFamily?: string; color?: string; borderWidth?: number; borderColor?: string }): string {
  const width = Number.isFinite(o.borderWidth) ? Math.max(0, o.borderWidth as number) : 4
  const blank = (v: string | undefined, d: string) => (v && v.trim() ? v.trim() : d)
  return [
    '.catalog-tagline-legacy {',
    '  width: 100%;',
    '  padding: 18px 28px;',
    `  border: ${width}px solid ${blank(o.borderColor, '#0f172a')};`,
    '  border-radius: 24px;',
    '  background: linear-gradient(180deg, rgba(255, 255, 255, 0.56), rgba(241, 245, 249, 0.72));',
    '  box-shadow: 0 18px 40px rgba(15, 23, 42, 0.08), inset 0 1px 0 rgba(255, 255, 255, 0.82);',
    `  color: ${blank(o.color, '#ffffff')};`,
    `  font-family: ${blank(o.fontFamily, FONT_STACK)};`,
    '  font-size: clamp(24px, 2.2vw, 42px);',
    '  font-weight: 700;',
    '  line-height: 1.5;',
    '  text-align: center;',
    '  -webkit-text-stroke: 2px rgba(0, 0, 0, 0.92);',
    '  paint-order: stroke fill;',
    '  text-shadow: 0 2px 8px rgba(0, 0, 0, 0.18), 0 0 2px rgba(0, 0, 0, 0.82);',
    '  backdrop-filter: blur(18px) saturate(0.82);',
    '}',
  ].join('\n')
}

export const DEFAULT_TAGLINE_HTML =
  '<div class="catalog-tagline-box">\n  <div class="catalog-tagline-title">欢迎进入数字展厅</div>\n  <div class="catalog-tagline-subtitle">请点击下方展品进入详情页</div>\n</div>'

export const DEFAULT_TAGLINE_CSS = `.catalog-tagline-box {
  width: 100%;
  padding: 20px 0 18px;
  text-align: center;
  color: #ffffff;
  font-family: ${FONT_STACK};
  position: relative;
}

.catalog-tagline-box::before,
.catalog-tagline-box::after {
  content: "";
  position: absolute;
  left: 50%;
  transform: translateX(-50%);
  width: min(220px, 42%);
  height: 1px;
  background: linear-gradient(90deg, rgba(148, 163, 184, 0), rgba(148, 163, 184, 0.75), rgba(148, 163, 184, 0));
}

.catalog-tagline-box::before {
  top: 0;
}

.catalog-tagline-box::after {
  bottom: 0;
}

.catalog-tagline-title {
  font-size: clamp(28px, 2.4vw, 46px);
  font-weight: 700;
  line-height: 1.25;
  letter-spacing: 0.08em;
  color: #ffffff;
  -webkit-text-stroke: 1.8px rgba(0, 0, 0, 0.92);
  paint-order: stroke fill;
  text-shadow: 0 2px 8px rgba(0, 0, 0, 0.18), 0 0 2px rgba(0, 0, 0, 0.82);
}

.catalog-tagline-subtitle {
  margin-top: 10px;
  font-size: clamp(14px, 1vw, 18px);
  line-height: 1.7;
  letter-spacing: 0.14em;
  color: #ffffff;
  -webkit-text-stroke: 1.2px rgba(0, 0, 0, 0.88);
  paint-order: stroke fill;
  text-shadow: 0 1px 6px rgba(0, 0, 0, 0.16), 0 0 2px rgba(0, 0, 0, 0.76);
}`
