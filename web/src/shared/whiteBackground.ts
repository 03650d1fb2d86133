// The built-in white background: the value that stands for it in lists and settings, and its picture.
export const WHITE_BG_VALUE = '__system_white_bg__'
export const WHITE_BG_URL = '/whitebg.png'
