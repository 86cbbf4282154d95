// The service's modules import each other without a circle (type imports included).
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { it } from 'node:test'
import { fileURLToPath } from 'node:url'

const src = dirname(fileURLToPath(import.meta.url))

function modules(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) return modules(path)
    return entry.name.endsWith('.ts') && !entry.name.endsWith('.test.ts') ? [path] : []
  })
}

const IMPORT = /^\s*(?:import|export)\b[^'"]*?\bfrom\s+'(\.{1,2}\/[^']+)\.js'/gm

it('has no import circle among its modules', () => {
  const files = modules(src)
  const imports = new Map(
    files.map((file) => [
      file,
      [...readFileSync(file, 'utf8').matchAll(IMPORT)]
        .map((m) => resolve(dirname(file), `${m[1]}.ts`))
        .filter((target) => files.includes(target)),
    ]),
  )
  const circles: string[] = []
  const done = new Set<string>()
  const walk = (file: string, trail: string[]) => {
    const at = trail.indexOf(file)
    if (at >= 0) {
      circles.push([...trail.slice(at), file].map((f) => relative(src, f)).join(' -> '))
      return
    }
    if (done.has(file)) return
    for (const target of imports.get(file)!) walk(target, [...trail, file])
    done.add(file)
  }
  for (const file of files) walk(file, [])
  assert.ok(files.length > 10, 'the modules were found')
  assert.deepEqual(circles, [])
})
