import './styles/index.css'

export { themeController, createThemeController, THEME_STORAGE_KEY } from './theme/themeController'
export type { Theme, ThemeController } from './theme/themeController'
