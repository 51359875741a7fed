import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import TxStageBar from './TxStageBar.vue'
import type { StageState } from './types'

const stages = [
  { key: 'clone', label: 'Clone' },
  { key: 'build', label: 'Build' },
  { key: 'release', label: 'Go Live' },
]

type Status = Partial<Record<string, StageState>>

describe('percentage and stage text', () => {
  it.each<[string, Status, number | undefined, string]>([
    ['nothing started', {}, undefined, '0% · stage clone'],
    ['one done, none active or failed', { clone: 'done' }, undefined, '33% · stage clone'],
    ['two done', { clone: 'done', build: 'done' }, undefined, '67% · stage clone'],
    ['all done', { clone: 'done', build: 'done', release: 'done' }, undefined, '100% · stage live'],
    ['given pct wins', { clone: 'done', build: 'done', release: 'done' }, 42, '42% · stage live'],
    ['given pct shown unchanged', {}, 12.5, '12.5% · stage clone'],
    ['given pct of zero', { clone: 'done' }, 0, '0% · stage clone'],
    ['active stage named, lower-cased', { clone: 'done', release: 'active' }, undefined, '33% · stage go live'],
    ['active before failed', { clone: 'failed', build: 'active' }, undefined, '0% · stage build'],
    ['first active in list order', { build: 'active', release: 'active' }, undefined, '0% · stage build'],
    ['failed when none active', { clone: 'done', build: 'failed' }, undefined, '33% · stage build'],
    ['unknown state counts as pending', { clone: 'skipped' as StageState }, undefined, '0% · stage clone'],
  ])('%s', (_, status, pct, expected) => {
    const wrapper = mount(TxStageBar, { props: { stages, status, pct } })
    expect(wrapper.find('[data-testid="stage-progress"]').text()).toBe(expected)
  })

  it('an outcome is said in place of the stage', () => {
    const wrapper = mount(TxStageBar, { props: { stages, status: { clone: 'done' }, outcome: 'cancelled' } })
    expect(wrapper.find('[data-testid="stage-progress"]').text()).toBe('33% · cancelled')
  })

  it('has no stages: 0 % and no stage text, without failing', () => {
    const wrapper = mount(TxStageBar, { props: { stages: [], status: {} } })
    expect(wrapper.find('[data-testid="stage-progress"]').text()).toBe('0% · stage')
  })
})

describe('segments', () => {
  it('draws one segment per stage with the glyph and label colour of its state', () => {
    const wrapper = mount(TxStageBar, {
      props: { stages: [...stages, { key: 'check', label: 'Check' }], status: { clone: 'done', build: 'active', release: 'failed' } },
    })
    const segments = wrapper.findAll('.tx-stagebar__segment')
    expect(segments.map((s) => s.attributes('data-state'))).toEqual(['done', 'active', 'failed', 'pending'])
    expect(segments.map((s) => s.find('.tx-stagebar__glyph').text())).toEqual(['✓', '◧', '✕', '○'])
    expect(segments.map((s) => s.find('.tx-stagebar__label').text())).toEqual(['Clone', 'Build', 'Go Live', 'Check'])
  })
})
