import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'

const host = vi.hoisted(() => ({ saveTextWithDialog: vi.fn() }))
vi.mock('@/app/host', () => host)

import { TxLogConsole, type LogLine } from '@/design'
import { LogFileActions } from '@/app/logFile'

// The real console with the actions in its header, as the screens put them: what "Save log…" and
// "Copy log" take, propose and say, with and without a filter typed.
const LINES: LogLine[] = [
  { time: '10:00:01', level: 'INFO', message: 'cloning repository', stepKey: 'source.clone' },
  { time: '10:00:02', level: 'WARN', message: 'disk almost full' },
  { time: '10:00:03', level: 'INFO', message: 'npm ci' },
  { time: '10:00:04', level: 'ERROR', message: 'disk full' },
  { time: '10:00:05', level: 'INFO', message: 'done' },
]

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  host.saveTextWithDialog.mockReset()
  vi.unstubAllGlobals()
})

function mountLog() {
  wrapper = mount(
    defineComponent({
      setup: () => () =>
        h(TxLogConsole, { lines: LINES, title: 'Deployment logs' }, {
          actions: ({ shownLines, shownCount, totalCount }: { shownLines: () => LogLine[]; shownCount: number; totalCount: number }) =>
            h(LogFileActions, { lines: shownLines, count: shownCount, total: totalCount, suggestedName: 'deployment-12.log' }),
        }),
    }),
    { attachTo: document.body },
  )
  return wrapper
}

const button = (w: VueWrapper, label: string) => w.findAll('button').find((b) => b.text() === label)!
const notice = (w: VueWrapper) => w.get('.log-file__notice').text()

async function typeFilter(w: VueWrapper, text: string): Promise<void> {
  await w.get('.tx-log__filter').setValue(text)
  await flushPromises()
}

describe('Save log… and Copy log with and without a filter', () => {
  it.each([
    {
      what: 'no filter: the whole log under the proposed name',
      filter: '',
      name: 'deployment-12.log',
      text: '10:00:01 INFO [source.clone] cloning repository\n10:00:02 WARN disk almost full\n10:00:03 INFO npm ci\n10:00:04 ERROR disk full\n10:00:05 INFO done\n',
      saved: 'Log saved to /home/robin/deployment-12.log.',
      copied: 'Log copied to the clipboard.',
    },
    {
      what: 'a filter typed: only its lines, and the name and the status line say so',
      filter: 'disk',
      name: 'deployment-12-filtered.log',
      text: '10:00:02 WARN disk almost full\n10:00:04 ERROR disk full\n',
      saved: 'Log saved to /home/robin/deployment-12.log (2 of 5 lines, as filtered).',
      copied: 'Log copied to the clipboard (2 of 5 lines, as filtered).',
    },
  ])('$what', async ({ filter, name, text, saved, copied }) => {
    const w = mountLog()
    if (filter) await typeFilter(w, filter)
    host.saveTextWithDialog.mockResolvedValueOnce({ kind: 'saved', path: '/home/robin/deployment-12.log' })
    await button(w, 'Save log…').trigger('click')
    await flushPromises()
    expect(host.saveTextWithDialog).toHaveBeenCalledTimes(1)
    const [written, options] = host.saveTextWithDialog.mock.calls[0]
    expect(written).toBe(text)
    expect(options.suggestedName).toBe(name)
    expect(notice(w)).toBe(saved)

    const writeText = vi.fn(async () => undefined)
    vi.stubGlobal('navigator', { clipboard: { writeText } })
    await button(w, 'Copy log').trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith(text)
    expect(notice(w)).toBe(copied)
  })

  it('the error chip is a filter too', async () => {
    const w = mountLog()
    await button(w, 'error').trigger('click')
    await flushPromises()
    host.saveTextWithDialog.mockResolvedValueOnce({ kind: 'saved', path: '/tmp/e.log' })
    await button(w, 'Save log…').trigger('click')
    await flushPromises()
    expect(host.saveTextWithDialog.mock.calls[0][1].suggestedName).toBe('deployment-12-filtered.log')
    expect(notice(w)).toBe('Log saved to /tmp/e.log (1 of 5 lines, as filtered).')
  })

  it('a cancelled save clears the last "Log saved to …" line; a failed one replaces it', async () => {
    const w = mountLog()
    host.saveTextWithDialog.mockResolvedValueOnce({ kind: 'saved', path: '/tmp/a.log' })
    await button(w, 'Save log…').trigger('click')
    await flushPromises()
    expect(notice(w)).toBe('Log saved to /tmp/a.log.')

    host.saveTextWithDialog.mockResolvedValueOnce({ kind: 'cancelled' })
    await button(w, 'Save log…').trigger('click')
    await flushPromises()
    expect(notice(w)).toBe('')

    host.saveTextWithDialog.mockResolvedValueOnce({ kind: 'failed', path: '/ro/a.log', reason: 'Permission denied' })
    await button(w, 'Save log…').trigger('click')
    await flushPromises()
    expect(notice(w)).toBe('Could not save the log to /ro/a.log: Permission denied.')
    expect(w.get('.log-file__notice').attributes('role')).toBe('alert')
  })
})
