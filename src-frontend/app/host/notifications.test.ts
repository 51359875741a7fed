import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  isNotificationPermissionGranted,
  notificationPermission,
  requestNotificationPermission,
  sendNotification,
} from './notifications'
import { installFakeBridge, type FakeBridge } from './testBridge'

describe('notifications inside the host', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    bridge = installFakeBridge()
  })
  afterEach(() => bridge.remove())

  it.each([
    ['granted', 'granted', true],
    ['denied', 'denied', false],
    ['something else', 'default', false],
  ])('reads the permission state %s as %s', async (reply, state, granted) => {
    bridge.replies['plugin:notification|permission_state'] = reply
    expect(await notificationPermission()).toBe(state)
    expect(await isNotificationPermissionGranted()).toBe(granted)
  })

  it('requests permission from the host', async () => {
    bridge.replies['plugin:notification|request_permission'] = 'granted'
    expect(await requestNotificationPermission()).toBe('granted')
  })

  it('sends title and body, and reports a failed delivery as an Error', async () => {
    bridge.replies['plugin:notification|notify'] = null
    await sendNotification({ title: 'Deployment live', body: 'shop deployed successfully.' })
    await sendNotification('Only a title')
    await sendNotification({ title: 'Deployment failed', body: 'shop failed to deploy.', deploymentId: 'd-7' })
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { title: 'Deployment live', body: 'shop deployed successfully.' },
      { title: 'Only a title', body: '' },
      { title: 'Deployment failed', body: 'shop failed to deploy.', deploymentId: 'd-7' },
    ])
    bridge.replies['plugin:notification|notify'] = new Error('No notification service is reachable')
    await expect(sendNotification({ title: 'x' })).rejects.toThrow('No notification service is reachable')
    await expect(sendNotification({ title: '' })).rejects.toThrow(TypeError)
  })
})

describe('notifications in a plain browser', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('uses the web Notification API', async () => {
    const shown: unknown[] = []
    class FakeNotification {
      static permission = 'default'
      static requestPermission = vi.fn(async () => (FakeNotification.permission = 'granted'))
      constructor(title: string, options: { body: string }) {
        shown.push({ title, ...options })
      }
    }
    vi.stubGlobal('Notification', FakeNotification)
    expect(await notificationPermission()).toBe('default')
    await expect(sendNotification({ title: 'early' })).rejects.toThrow('not permitted')
    expect(await requestNotificationPermission()).toBe('granted')
    await sendNotification({ title: 'Deployment failed', body: 'shop failed to deploy.' })
    expect(shown).toEqual([{ title: 'Deployment failed', body: 'shop failed to deploy.' }])
  })
})
