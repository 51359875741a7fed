import { describe, expect, it } from 'vitest'
import { deploymentLogName, logLineText, logText, platformLogName } from './logText'

describe('a log line as text', () => {
  it.each([
    [{ time: '15:59:16', level: 'INFO', message: 'Cloning repository', stepKey: 'clone' }, '15:59:16 INFO [clone] Cloning repository'],
    [{ time: '15:59:17', level: 'WARN', message: 'Slow disk', stepKey: 'api' }, '15:59:17 WARN [api] Slow disk'],
    [{ time: '15:59:18', level: 'ERROR', message: 'Build failed' }, '15:59:18 ERROR Build failed'],
    [{ time: '', level: 'INFO', message: 'no time' }, 'INFO no time'],
    [{ time: '10:00:00', level: 'CMD', message: 'npm ci\nadded 12 packages\r\ndone' }, '10:00:00 CMD npm ci added 12 packages done'],
    [{ time: '10:00:01', level: 'OK', message: 'Ünïcode ✓ — kept', stepKey: 'build' }, '10:00:01 OK [build] Ünïcode ✓ — kept'],
    [{ time: '10:00:02', level: 'INFO', message: '' }, '10:00:02 INFO'],
  ])('%o → %s', (line, text) => {
    expect(logLineText(line)).toBe(text)
  })

  it('a log is one text line per log line, each ended by a line break', () => {
    expect(logText([])).toBe('')
    expect(
      logText([
        { time: '1', level: 'INFO', message: 'a' },
        { time: '2', level: 'ERROR', message: 'b\nc', stepKey: 'deploy' },
      ]),
    ).toBe('1 INFO a\n2 ERROR [deploy] b c\n')
  })
})

describe('suggested file names', () => {
  it.each([
    [{ id: 'd-1', deployment_number: 42 }, 'deployment-42.log'],
    [{ id: 'd-1' }, 'deployment-d-1.log'],
    [{ id: '../x/y', deployment_number: null }, 'deployment-.._x_y.log'],
  ])('%o → %s', (deployment, name) => {
    expect(deploymentLogName(deployment)).toBe(name)
  })

  it('the platform log is named by the local date', () => {
    expect(platformLogName(new Date(2026, 0, 5, 23, 59))).toBe('torvex-logs-2026-01-05.log')
    expect(platformLogName(new Date(2026, 11, 31, 0, 1))).toBe('torvex-logs-2026-12-31.log')
  })
})
