import { describe, expect, it } from 'vitest'
import { branchOf, commitsQuery, domainsOfProject, environmentOf, firstLine, primaryDomain, projectCount } from './project'

describe('environmentOf', () => {
  it.each([
    ['staging', 'staging'],
    ['Develop', 'staging'],
    ['DEVELOPMENT', 'staging'],
    ['test', 'staging'],
    ['Acceptance', 'staging'],
    ['main', 'production'],
    ['release', 'production'],
    ['staging-2', 'production'],
    ['', 'production'],
  ])('%j is %s', (branch, expected) => {
    expect(environmentOf(branch)).toBe(expected)
  })
})

describe('primaryDomain', () => {
  it.each([
    ['the only domain, not primary', [{ id: 'a', is_primary: false }], 'a'],
    ['the primary one when it is second', [{ id: 'a' }, { id: 'b', is_primary: true }], 'b'],
    ['the first of two primaries', [{ id: 'a', is_primary: true }, { id: 'b', is_primary: true }], 'a'],
    ['the first when none is primary', [{ id: 'a' }, { id: 'b' }], 'a'],
  ])('%s', (_, domains, expected) => {
    expect(primaryDomain(domains)?.id).toBe(expected)
  })

  it('is none for no domains', () => {
    expect(primaryDomain([])).toBeUndefined()
  })
})

describe('commitsQuery', () => {
  it.each([
    ['7', '', 'project_id=7'],
    ['7', undefined, 'project_id=7'],
    ['7', null, 'project_id=7'],
    ['7', 'main', 'project_id=7&branch=main'],
    ['a b', 'feature/x&y', 'project_id=a+b&branch=feature%2Fx%26y'],
  ])('project %j, branch %j → %s', (id, branch, expected) => {
    expect(commitsQuery(id, branch)).toBe(expected)
  })
})

describe('small readers', () => {
  it.each([
    ['Fix login\n\nLong body', 'Fix login'],
    ['Windows line\r\nnext', 'Windows line'],
    ['one line', 'one line'],
    ['', ''],
    [undefined, ''],
  ])('firstLine(%j) is %j', (message, expected) => {
    expect(firstLine(message)).toBe(expected)
  })

  it.each([
    [{ default_branch: 'trunk' }, 'trunk'],
    [{ default_branch: '' }, 'main'],
    [{ default_branch: null }, 'main'],
    [{}, 'main'],
    [null, 'main'],
  ])('branchOf(%j) is %s', (project, expected) => {
    expect(branchOf(project)).toBe(expected)
  })

  it.each([
    [0, '0 projects'],
    [1, '1 project'],
    [2, '2 projects'],
  ])('projectCount(%i) is %j', (n, expected) => {
    expect(projectCount(n)).toBe(expected)
  })

  it('domainsOfProject keeps list order and compares ids as text', () => {
    const domains = [
      { id: 'd1', project_id: '1' },
      { id: 'd2', project_id: '2' },
      { id: 'd3', project_id: 1 },
    ]
    expect(domainsOfProject(domains, '1').map((d) => d.id)).toEqual(['d1', 'd3'])
    expect(domainsOfProject(undefined, '1')).toEqual([])
  })
})
