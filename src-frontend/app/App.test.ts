import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { defineComponent, h } from 'vue'
import App from './App.vue'
import { useConfigStore } from './config/configStore'

const Screen = defineComponent({ render: () => h('p', { class: 'screen' }, 'screen') })

async function mountFrame() {
  const pinia = createPinia()
  setActivePinia(pinia)
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: Screen }] })
  await router.push('/splash')
  const wrapper = mount(App, { global: { plugins: [pinia, router] } })
  await flushPromises()
  return wrapper
}

describe('frame', () => {
  it('shows the current screen below the title strip with the Production badge after load', async () => {
    const wrapper = await mountFrame()
    expect(wrapper.find('.title-strip.drag-region .no-drag [data-testid="env-badge"]').text()).toBe('Production')
    expect(wrapper.find('.frame__content .screen').exists()).toBe(true)
  })

  it.each([
    ['local', 'Local Dev', 'env-badge--signal'],
    ['', 'Local Dev', 'env-badge--signal'],
    ['Production', 'Local Dev', 'env-badge--signal'],
    ['production', 'Production', 'env-badge--amber'],
  ])('env %j reads %s without a reload', async (env, text, tone) => {
    const wrapper = await mountFrame()
    const store = useConfigStore()
    store.config = { ...store.config, env }
    await flushPromises()
    const badge = wrapper.find('[data-testid="env-badge"]')
    expect(badge.text()).toBe(text)
    expect(badge.classes()).toContain(tone)
  })
})
