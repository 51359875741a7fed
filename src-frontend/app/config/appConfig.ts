/** The connection settings record: where the two remote services live and how we present ourselves. */
export interface AppConfig {
  env: string
  torvex_url: string
  bralen_url: string
  bralen_api_url: string
  bralen_app_id: string
  bralen_app_slug: string
  bralen_api_key: string
}

/** Build-time settings the shipped record is made from (see scripts/build-ui.sh). */
export interface ShippedSettings {
  torvexUrl?: string
  bralenUrl?: string
  bralenAppId?: string
  bralenApiKey?: string
  bralenAppSlug?: string
}

const DEFAULT_TORVEX_URL = 'http://127.0.0.1:8787'
const DEFAULT_BRALEN_URL = 'http://127.0.0.1:8787/bralen'
const DEFAULT_APP_SLUG = 'torvex'

function baseUrl(value: string | undefined, fallback: string): string {
  const url = value && value.trim() !== '' ? value.trim() : fallback
  return url.replace(/\/+$/, '')
}

/**
 * The production record. An unset URL points at the bundled substitute backend on 127.0.0.1 so a
 * plain build and `npm run dev` work out of the box.
 */
export function productionConfig(settings: ShippedSettings): AppConfig {
  const bralenUrl = baseUrl(settings.bralenUrl, DEFAULT_BRALEN_URL)
  return {
    env: 'production',
    torvex_url: baseUrl(settings.torvexUrl, DEFAULT_TORVEX_URL),
    bralen_url: bralenUrl,
    bralen_api_url: `${bralenUrl}/api`,
    bralen_app_id: settings.bralenAppId ?? '',
    bralen_app_slug: settings.bralenAppSlug && settings.bralenAppSlug !== '' ? settings.bralenAppSlug : DEFAULT_APP_SLUG,
    bralen_api_key: settings.bralenApiKey ?? '',
  }
}

/** The record this build ships, from the VITE_* build settings. */
export function shippedConfig(): AppConfig {
  const env = import.meta.env
  return productionConfig({
    torvexUrl: env.VITE_TORVEX_URL,
    bralenUrl: env.VITE_BRALEN_URL,
    bralenAppId: env.VITE_BRALEN_APP_ID,
    bralenApiKey: env.VITE_BRALEN_API_KEY,
    bralenAppSlug: env.VITE_BRALEN_APP_SLUG,
  })
}
