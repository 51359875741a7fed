import { defineStore } from 'pinia'
import { ref } from 'vue'
import { shippedConfig, type AppConfig } from './appConfig'

function sameRecord(a: AppConfig, b: AppConfig): boolean {
  return (Object.keys(b) as (keyof AppConfig)[]).every((key) => a[key] === b[key])
}

/**
 * Connection settings. The UI carries exactly one record, the shipped production one; it never asks
 * the host for its copy. Re-installing an identical record keeps the same object, so readers see
 * no change.
 */
export const useConfigStore = defineStore('config', () => {
  const config = ref<AppConfig>(shippedConfig())

  function install(): void {
    const shipped = shippedConfig()
    if (!sameRecord(config.value, shipped)) config.value = shipped
  }

  async function load(): Promise<void> {
    install()
  }

  /** Production is the only record we carry, so every environment name lands on it. */
  async function switchEnvironment(_env: string): Promise<void> {
    install()
  }

  return { config, load, switchEnvironment }
})
