import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

const router = vi.hoisted(() => ({ replace: vi.fn(async () => undefined) }))
vi.mock('vue-router', () => ({ useRouter: () => router }))

import WelcomeView from './WelcomeView.vue'

const TransitionStub = { template: '<div><slot /></div>' }

function open() {
  return mount(WelcomeView, { global: { stubs: { Transition: TransitionStub } } })
}

const title = (w: ReturnType<typeof open>) => w.get('h1').text()
const buttons = (w: ReturnType<typeof open>) => w.findAll('.welcome__actions button')

beforeEach(() => {
  localStorage.clear()
  router.replace.mockClear()
})

describe('welcome', () => {
  it('walks the three slides with Next, then Get started finishes', async () => {
    const w = open()
    const seen = [title(w)]
    expect(buttons(w)[1].text()).toBe('Next')
    await buttons(w)[1].trigger('click')
    seen.push(title(w))
    expect(buttons(w)[1].text()).toBe('Next')
    await buttons(w)[1].trigger('click')
    seen.push(title(w))
    expect(seen).toEqual(['You already own the server.', 'Torvex just drives it.', 'Deployment as a boring ritual.'])
    expect(buttons(w)[1].text()).toBe('Get started')
    expect(localStorage.getItem('torvex_onboarded')).toBeNull()

    await buttons(w)[1].trigger('click')
    await flushPromises()
    expect(localStorage.getItem('torvex_onboarded')).toBe('true')
    expect(router.replace).toHaveBeenCalledWith('/login')
  })

  it('Skip on the first slide does the same as finishing', async () => {
    const w = open()
    expect(buttons(w)[0].text()).toBe('Skip')
    await buttons(w)[0].trigger('click')
    await flushPromises()
    expect(localStorage.getItem('torvex_onboarded')).toBe('true')
    expect(router.replace).toHaveBeenCalledWith('/login')
  })

  it('dots are labelled, show the current slide wide, and jump to their slide', async () => {
    const w = open()
    const dots = w.findAll('.welcome__dot')
    expect(dots.map((d) => d.attributes('aria-label'))).toEqual(['Go to slide 1', 'Go to slide 2', 'Go to slide 3'])
    await dots[2].trigger('click')
    expect(title(w)).toBe('Deployment as a boring ritual.')
    expect(w.findAll('.welcome__dot').map((d) => d.classes('welcome__dot--current'))).toEqual([false, false, true])
    expect(buttons(w)[1].text()).toBe('Get started')
    expect(router.replace).not.toHaveBeenCalled()
  })
})
