// The side menu's top entries on the display page, each offered under its condition.
export interface TopItem {
  label: string
  action: string
  icon?: string
}

export interface TopItemConditions {
  catalogAllowed: boolean
  buttonsCoexist: boolean
  editorMode: boolean
  musicPath: string
  contactUrl: string
}

export function sideMenuTopItems(c: TopItemConditions): TopItem[] {
  const items: (TopItem | false)[] = [
    c.catalogAllowed && { label: '展品目录', action: 'catalog' },
    (!c.catalogAllowed || c.buttonsCoexist) && { label: '数字展品', action: 'open-main' },
    { label: '切换背景', action: 'open-alt' },
    { label: '资料播放', action: 'im' },
    { label: '介绍', action: 'jieshao' },
    { label: '循环播放', action: 'mloop' },
    !!c.musicPath && { label: '背景音乐', action: 'bmusic' },
    !!c.contactUrl && { label: '联系我们', action: 'addwc' },
  ]
  return items.filter((i): i is TopItem => !!i).filter((i) => !c.editorMode || (i.action !== 'catalog' && i.action !== 'open-main'))
}
