import { describe, expect, it } from 'vitest'
import {
  deploymentChipVariant,
  deploymentDisplayName,
  deploymentDotStatus,
  isInProgress,
  shortHash,
} from './presentation'

describe('status presentation', () => {
  it.each([
    ['queued', 'queued', 'default', true],
    ['building', 'building', 'signal', true],
    ['success', 'live', 'success', false],
    ['failed', 'failed', 'danger', false],
    ['cancelled', 'rolledback', 'violet', false],
    ['rolledback', 'rolledback', 'violet', false],
    ['deploying', 'queued', 'default', false],
    ['BUILDING', 'queued', 'default', false],
    ['', 'queued', 'default', false],
    ['toString', 'queued', 'default', false],
    [undefined, 'queued', 'default', false],
    [null, 'queued', 'default', false],
  ])('%s → dot %s, chip %s, in progress %s', (status, dot, chip, inProgress) => {
    expect(deploymentDotStatus(status)).toBe(dot)
    expect(deploymentChipVariant(status)).toBe(chip)
    expect(isInProgress(status)).toBe(inProgress)
  })
})

describe('display name and short hash', () => {
  it.each([
    [{ project_name: 'shop', github_owner: 'acme', github_repo: 'web' }, 'shop'],
    [{ project_name: '', github_owner: 'acme', github_repo: 'web' }, 'acme/web'],
    [{ github_owner: 'acme', github_repo: 'web' }, 'acme/web'],
  ])('%o is named "%s"', (deployment, name) => {
    expect(deploymentDisplayName(deployment)).toBe(name)
  })

  it.each([
    ['9f3c2ab41d7e', '9f3c2ab'],
    ['abc', 'abc'],
    ['', ''],
    [undefined, ''],
  ])('%s shortens to "%s"', (sha, short) => {
    expect(shortHash(sha)).toBe(short)
  })
})
