import { beforeEach, describe, expect, it, vi } from 'vitest'
import { buildTourDriver, tourTitleMarkup } from './buildTourDriver'
import { made } from './fakeDriver'

vi.mock('driver.js', async () => await import('./fakeDriver'))

const STEPS = [
  { element: '#a', title: 'First', description: 'One' },
  {
    element: '#b',
    title: 'Second',
    description: 'Two',
    side: 'right' as const,
    align: 'end' as const,
  },
]

beforeEach(() => {
  made.length = 0
})

describe('the popover title', () => {
  it.each([
    ['the default counter', {}, undefined, 'Step 2 of 5'],
    ['the counter given', {}, (c: number, t: number) => `${c}/${t}`, '2/5'],
    ['a badge over any counter', { badge: 'New' }, (c: number, t: number) => `${c}/${t}`, 'New'],
  ])('shows %s', (_, extra, counter, label) => {
    const markup = tourTitleMarkup({ title: 'Sync', ...extra }, 1, 5, counter)
    const box = document.createElement('div')
    box.innerHTML = markup
    expect(box.querySelector('.vantory-tour-header .vantory-tour-step-badge')?.textContent).toBe(
      label,
    )
    expect(box.querySelector('.vantory-tour-step-dot')?.getAttribute('aria-hidden')).toBe('true')
    expect(box.querySelector('.vantory-tour-title-text')?.textContent).toBe('Sync')
  })

  it('puts the icon before the title and writes texts as text, never as markup', () => {
    const box = document.createElement('div')
    box.innerHTML = tourTitleMarkup({ title: '<b>x</b> & y', icon: '★' }, 0, 1)
    expect(box.querySelector('b')).toBeNull()
    expect(box.querySelector('.vantory-tour-title-text')?.textContent).toBe('★ <b>x</b> & y')
  })
})

describe('the tour', () => {
  it('hands driver.js its settings: no way out but finishing, the buttons and the look', () => {
    buildTourDriver({ steps: STEPS, popoverClass: '  extra ', stageRadius: 4 })
    const { config } = made[0]!
    expect(config).toMatchObject({
      showProgress: false,
      animate: true,
      allowClose: false,
      showButtons: ['next', 'previous'],
      overlayColor: 'rgba(0, 0, 0, 0.72)',
      stagePadding: 8,
      stageRadius: 4,
      popoverClass: 'vantory-driver-popover extra',
      nextBtnText: 'Next →',
      prevBtnText: '← Back',
      doneBtnText: 'Done ✓',
    })
    expect(config.steps?.map((s) => [s.element, s.popover?.side, s.popover?.align])).toEqual([
      ['#a', 'bottom', 'start'],
      ['#b', 'right', 'end'],
    ])
  })

  it('lets the driver options have the last word', () => {
    buildTourDriver({ steps: STEPS, driverOptions: { allowClose: true, stagePadding: 2 } })
    expect(made[0]!.config).toMatchObject({ allowClose: true, stagePadding: 2 })
  })

  it('completes on "Next" of the last step, without counting as skipped', () => {
    const onComplete = vi.fn()
    const onSkip = vi.fn()
    const tour = buildTourDriver({ steps: STEPS, onComplete, onSkip })
    tour.start()
    made[0]!.pressNext()
    expect(made[0]!.index).toBe(1)
    expect(onComplete).not.toHaveBeenCalled()
    made[0]!.pressNext()
    expect(onComplete).toHaveBeenCalledOnce()
    expect(made[0]!.destroyed).toBe(1)
    made[0]!.userClose()
    expect(onSkip).not.toHaveBeenCalled()
  })

  it('counts a close by the user as skipping, and not one by the program', () => {
    const onSkip = vi.fn()
    const tour = buildTourDriver({ steps: STEPS, onSkip })
    tour.start(1)
    tour.destroy()
    expect(onSkip).not.toHaveBeenCalled()
    tour.start(0)
    made[0]!.userClose()
    expect(onSkip).toHaveBeenCalledOnce()
    expect(made[0]!.index).toBeNull()
  })
})
