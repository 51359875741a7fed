// Bench page for the log console, driven by bench/logconsole.mjs: a console with a long log,
// a way to append batches, and timings of both.
import { createApp, h, nextTick, shallowRef } from 'vue'
import { TxLogConsole, themeController, type LogLine } from '@/design'
import '@/app/styles/frame.css'

void themeController
const LEVELS = ['info', 'INFO', 'cmd', 'ok', 'warn', 'debug', 'error', 'ERR']
const WORDS = ['deploy', 'build', 'upload', 'cache', 'module', 'server', 'health', 'release', 'request', 'worker']

function makeLines(count: number, from: number): LogLine[] {
  const lines: LogLine[] = []
  for (let i = from; i < from + count; i++) {
    const word = WORDS[i % WORDS.length]
    lines.push({
      time: `12:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`,
      level: LEVELS[i % LEVELS.length],
      message: `step ${i}: ${word} finished for chunk ${(i * 7919) % 10007} in ${(i % 97) + 3} ms`,
      stepKey: i % 3 === 0 ? word : undefined,
    })
  }
  return lines
}

// ?maxHeight= sets the console's body height (its default, 240px, when absent).
const maxHeight = new URLSearchParams(location.search).get('maxHeight') ?? undefined
const lines = shallowRef<LogLine[]>([])
createApp({
  render: () =>
    h('div', { style: 'padding: 24px; max-width: 1000px' }, [
      h(TxLogConsole, { lines: lines.value, streaming: true, ...(maxHeight ? { maxHeight } : {}) }),
    ]),
}).mount('#bench')

const body = () => document.querySelector('.tx-log__body') as HTMLElement
const nextFrame = () =>
  new Promise<void>((resolve) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel()
      channel.port1.onmessage = () => resolve()
      channel.port2.postMessage(null)
    }),
  )

async function settle(): Promise<void> {
  for (let i = 0; i < 4; i++) await nextTick()
  void body().offsetHeight // style and layout of the new rows
}

const keystrokes: { work: number; frame: number }[] = []

// Times every real keystroke in the filter field: keydown -> rows updated and laid out ("work"),
// and keydown -> the next frame after that ("frame").
function watchFilter(): void {
  const field = document.querySelector('.tx-log__filter') as HTMLInputElement
  let start = 0
  field.addEventListener('keydown', () => (start = performance.now()), { capture: true })
  field.addEventListener('input', async () => {
    performance.mark('logbench-keystroke')
    const t0 = start
    await settle()
    const work = performance.now() - t0
    await nextFrame()
    keystrokes.push({ work, frame: performance.now() - t0 })
  })
}

declare global {
  interface Window {
    logbench: unknown
  }
}

window.logbench = {
  async fill(count: number) {
    lines.value = makeLines(count, 0)
    await settle()
    await nextFrame()
    watchFilter()
    return { rows: document.querySelectorAll('.tx-log__row').length, lines: lines.value.length }
  },
  async append(count: number) {
    const batch = makeLines(count, lines.value.length)
    const t0 = performance.now()
    performance.mark('logbench-append')
    lines.value = lines.value.concat(batch)
    await settle()
    const work = performance.now() - t0
    await nextFrame()
    const el = body()
    return {
      work,
      frame: performance.now() - t0,
      atBottom: el.scrollHeight - el.scrollTop - el.clientHeight < 1,
      lastShown: document.querySelector('.tx-log__row:last-child .tx-log__message')?.textContent ?? '',
      total: lines.value.length,
    }
  },
  keystrokes: () => keystrokes.splice(0),
  shownRows: () => document.querySelectorAll('.tx-log__row').length,
}
