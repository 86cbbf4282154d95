// What the desktop tests share of the app's pages: expressions run there through WebDriver (the
// document and its stores), and the demo user's sign-in.

import { signInAsDemo } from './webdriver.mjs'

/** The page's pinia stores by id. */
export const PINIA = `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s`
export const present = (selector) => `!!document.querySelector(${JSON.stringify(selector)})`
export const absent = (selector) => `!document.querySelector(${JSON.stringify(selector)})`
export const count = (selector) => `document.querySelectorAll(${JSON.stringify(selector)}).length`

/** The drive's file card whose text holds `name` (an expression); folder cards too when asked. */
export const cardOf = (name, { folders = false } = {}) =>
  `[...document.querySelectorAll(${JSON.stringify(
    folders ? '[data-testid=file-card], [data-testid=folder-card]' : '[data-testid=file-card]',
  )})].find((c) => c.textContent.includes(${JSON.stringify(name)}))`

/**
 * Presses one of the hover controls of the drive item `item` (an expression), which the item
 * builds while the pointer is over it: the pointer's arrival is told to the item first.
 */
export const pressHoverControl = (app, item, control) =>
  app.evaluate(
    'main',
    `const item = ${item}
     item.dispatchEvent(new MouseEvent('mouseenter'))
     await new Promise((r) => requestAnimationFrame(r))
     item.querySelector(args[0]).click()`,
    [control],
  )

/**
 * Opens the app and signs it in as the demo user, the settings stored first: set up, the tour
 * finished and the dark theme (and any `settings` of the test's own), so the drive browser shows
 * at once. Answers the session.
 */
export async function openSignedIn(app, settings = {}) {
  await app.open()
  await app.waitForPage('main', present('[data-testid=login-form]'))
  await app.execute(
    `localStorage.setItem('vantory_app_settings', JSON.stringify(arguments[0]))`,
    [{ isInitialSetupCompleted: true, hasCompletedDesktopTour: true, theme: 'dark', ...settings }],
    'main',
  )
  await app.command('POST', '/refresh', {})
  await signInAsDemo(app)
  await app.waitForPage('main', present('[data-drive-workspace]'))
  return app
}
