// Text to the clipboard through the web view. The asynchronous clipboard needs a secure context
// and a user gesture; where it refuses, the page's copy command is tried on a hidden text field.

export async function copyText(text: string): Promise<void> {
  try {
    if (!navigator.clipboard?.writeText) throw new Error('No asynchronous clipboard')
    await navigator.clipboard.writeText(text)
    return
  } catch (error) {
    if (typeof document === 'undefined') throw error
    const field = document.createElement('textarea')
    field.value = text
    field.setAttribute('readonly', '')
    field.style.position = 'fixed'
    field.style.opacity = '0'
    document.body.appendChild(field)
    try {
      field.select()
      if (!document.execCommand?.('copy')) throw error
    } finally {
      field.remove()
    }
  }
}
