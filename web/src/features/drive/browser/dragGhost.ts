// The picture that follows the pointer while entries are dragged: a folder icon, the entry's name
// (or how many entries), and where they go. Built from text nodes only: names come from the
// service and from other users through shares.
import { formatItemCount } from '@vantory/utils'
import { translate } from '@/locales/i18n'

const SVG = 'http://www.w3.org/2000/svg'

function folderIcon(): SVGSVGElement {
  const svg = document.createElementNS(SVG, 'svg')
  svg.setAttribute('viewBox', '0 0 24 24')
  svg.setAttribute('width', '20')
  svg.setAttribute('height', '20')
  svg.setAttribute('fill', 'none')
  svg.setAttribute('stroke', 'currentColor')
  svg.setAttribute('stroke-width', '2')
  const path = document.createElementNS(SVG, 'path')
  path.setAttribute(
    'd',
    'M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2Z',
  )
  svg.appendChild(path)
  return svg
}

/** The drag image for `count` entries, the first named `name`; off screen until used. */
export function createDragGhost(count: number, name: string): HTMLElement {
  const ghost = document.createElement('div')
  ghost.className = 'drive-drag-ghost'
  ghost.setAttribute('data-testid', 'drag-ghost')
  Object.assign(ghost.style, {
    position: 'fixed',
    top: '-1000px',
    left: '0',
    display: 'flex',
    alignItems: 'center',
    gap: '10px',
    padding: '8px 14px',
    borderRadius: '12px',
    background: '#0f172a',
    color: '#f8fafc',
    border: '1px solid var(--sky-400)',
    font: '600 13px system-ui, sans-serif',
    pointerEvents: 'none',
  })
  const icon = folderIcon()
  icon.style.color = 'var(--sky-400)'
  const lines = document.createElement('div')
  const first = document.createElement('div')
  first.textContent = formatItemCount(count, name)
  const second = document.createElement('div')
  second.textContent = translate('context_menu.move_to')
  second.style.cssText = 'font-weight:400;font-size:11px;opacity:.7'
  lines.append(first, second)
  ghost.append(icon, lines)
  return ghost
}
