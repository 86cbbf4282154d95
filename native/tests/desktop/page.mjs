// Expressions the desktop tests run in a page through WebDriver: what they read of the document
// and of its stores.

/** The page's pinia stores by id. */
export const PINIA = `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s`
export const present = (selector) => `!!document.querySelector(${JSON.stringify(selector)})`
export const absent = (selector) => `!document.querySelector(${JSON.stringify(selector)})`
export const count = (selector) => `document.querySelectorAll(${JSON.stringify(selector)}).length`
