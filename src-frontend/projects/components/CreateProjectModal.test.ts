// The New project dialog while a create is out: the step cannot change under it, and a create
// answered after the dialog was cancelled or opened again belongs to that earlier opening.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'

vi.mock('@/app/host', async () => {
  const { NetworkFailure, isNetworkFailure } = await import('@/app/host/fetch')
  return { isInHost: () => false, invoke: vi.fn(async () => null), nativeFetch: vi.fn(), NetworkFailure, isNetworkFailure }
})
vi.mock('@/app/router', () => ({
  router: { currentRoute: { value: { path: '/app/projects' } }, push: vi.fn(async () => undefined) },
}))
const push = vi.hoisted(() => vi.fn(async (..._args: unknown[]) => undefined))
vi.mock('vue-router', () => ({ useRouter: () => ({ push }) }))

import CreateProjectModal from './CreateProjectModal.vue'

type Reply = { status: number; body?: unknown }

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

/** Answers by path: the status and the list at once, the create when the test says. */
function backend(create: Promise<Reply>) {
  const posts: string[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const path = url.replace(/^.*\/backend\/api/, '')
      let reply: Reply
      if (path === '/auth/github-status') reply = { status: 200, body: { has_github: true } }
      else if (path === '/github/repositories') reply = { status: 200, body: { repositories: [{ owner: 'acme', name: 'shop', default_branch: 'main' }] } }
      else if (path === '/projects' && init.method === 'POST') {
        posts.push(init.body as string)
        reply = await create
      } else throw new Error(`unexpected ${path}`)
      return new Response(JSON.stringify(reply.body ?? {}), { status: reply.status })
    }),
  )
  return posts
}

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
})
beforeEach(() => {
  setActivePinia(createPinia())
  push.mockClear()
})

/** The dialog on a page that opens and closes it as the projects screen does. */
async function openDialog() {
  const open = ref(true)
  const Page = defineComponent({
    setup: () => () => h(CreateProjectModal, { modelValue: open.value, 'onUpdate:modelValue': (v: boolean) => (open.value = v) }),
  })
  wrapper = mount(Page, { attachTo: document.body })
  await flushPromises()
  return open
}

const button = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('.tx-modal button')].find((b) => b.textContent?.trim() === name)
const dialogText = () => document.querySelector('.tx-modal')?.textContent ?? ''

async function startCreate() {
  document.querySelector<HTMLButtonElement>('.repo')!.click()
  await flushPromises()
  button('Create project')!.click()
  await flushPromises()
  expect(button('Creating…')?.disabled).toBe(true)
}

describe('New project while creating', () => {
  it('"Back" is disabled, and a failure lands on the form as typed', async () => {
    const reply = deferred<Reply>()
    backend(reply.promise)
    await openDialog()
    await startCreate()
    expect(button('Back')?.disabled).toBe(true)
    button('Back')!.click()
    await flushPromises()
    reply.resolve({ status: 422, body: { error: 'Repository already linked' } })
    await flushPromises()
    expect(document.querySelector<HTMLInputElement>('.tx-modal input')?.value).toBe('shop')
    expect(dialogText()).toContain('Repository already linked')
    expect(button('Back')?.disabled).toBe(false)
  })

  it.each([
    ['cancelled', false],
    ['cancelled and opened again', true],
  ])('%s: the late success neither opens the project nor closes the dialog', async (_, reopen) => {
    const reply = deferred<Reply>()
    const posts = backend(reply.promise)
    const open = await openDialog()
    await startCreate()
    button('Cancel')!.click()
    await flushPromises()
    expect(open.value).toBe(false)
    if (reopen) {
      open.value = true
      await flushPromises()
      expect(button('Creating…')).toBeUndefined()
    }
    reply.resolve({ status: 201, body: { project: { id: 9 } } })
    await flushPromises()
    expect(push).not.toHaveBeenCalled()
    expect(open.value).toBe(reopen)
    if (reopen) expect(document.querySelector('.repo')?.textContent).toContain('acme/shop')
    expect(posts).toHaveLength(1)
  })
})
