import { shallowRef, toRaw, watch, type Ref, type ShallowRef } from 'vue'
import { logAnnouncements, type LogChip } from '../components/logConsole'
import type { LogLine } from '../components/types'

const ANNOUNCEMENTS_KEPT = 20

/**
 * What a log console's hidden live region says: the lines appended to the log that pass the chip
 * and the filter, the last 20 of them. Screen readers hear new lines there rather than from the
 * drawn rows, which are redrawn as the reader scrolls and would be read out again. Lines already
 * there when the console appears, and a log replaced by another (a different first line, or a
 * shorter one), are not read.
 */
export function useLogAnnouncements(
  source: Readonly<Ref<{ lines: LogLine[]; count: number }>>,
  chip: Ref<LogChip>,
  filterText: Ref<string>,
): ShallowRef<{ id: number; text: string }[]> {
  const announcements = shallowRef<{ id: number; text: string }[]>([])
  let announcementId = 0
  // Compared raw: an owner may pass the same line once plain and once through a reactive proxy.
  let firstLine: LogLine | undefined = toRaw(source.value.lines[0])
  watch(
    () => source.value.count,
    (count, previous) => {
      const { lines } = source.value
      const first = toRaw(lines[0])
      const sameLog = previous === 0 || first === firstLine
      firstLine = first
      if (count <= previous || !sameLog) return
      const texts = logAnnouncements(lines.slice(previous, count), chip.value, filterText.value)
      if (texts.length === 0) return
      const next = [...announcements.value, ...texts.map((text) => ({ id: ++announcementId, text }))]
      announcements.value = next.slice(-ANNOUNCEMENTS_KEPT)
    },
  )
  return announcements
}
