// The Torvex design kit: tokens, fonts, themes and the fifteen Tx components.
import './styles/index.css'

export { default as TxButton } from './components/TxButton.vue'
export { default as TxCard } from './components/TxCard.vue'
export { default as TxChip } from './components/TxChip.vue'
export { default as TxInput } from './components/TxInput.vue'
export { default as TxSelect } from './components/TxSelect.vue'
export { default as TxToggle } from './components/TxToggle.vue'
export { default as TxTabs } from './components/TxTabs.vue'
export { default as TxTooltip } from './components/TxTooltip.vue'
export { default as TxEmptyState } from './components/TxEmptyState.vue'
export { default as TxSkeleton } from './components/TxSkeleton.vue'
export { default as TxModal } from './components/TxModal.vue'
export { default as TxStatusDot } from './components/TxStatusDot.vue'

export type { StatusKind, StageState, PipelineStage, LogLine, PaletteCommand, TxOption } from './components/types'
export { themeController, createThemeController, THEME_STORAGE_KEY } from './theme/themeController'
export type { Theme, ThemeController } from './theme/themeController'
