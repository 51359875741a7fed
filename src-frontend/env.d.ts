/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

interface ImportMetaEnv {
  readonly VITE_TORVEX_URL?: string
  readonly VITE_BRALEN_URL?: string
  readonly VITE_BRALEN_APP_ID?: string
  readonly VITE_BRALEN_API_KEY?: string
  readonly VITE_BRALEN_APP_SLUG?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}
