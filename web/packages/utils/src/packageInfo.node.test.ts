// @vitest-environment node
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { appPackageInfo } from './packageInfo'

describe('appPackageInfo', () => {
  it('carries the version of the repository VERSION file and the front end manifest', () => {
    const version = readFileSync(new URL('../../../../VERSION', import.meta.url), 'utf8').trim()
    expect(appPackageInfo.version).toBe(version)
    expect(appPackageInfo).toMatchObject({ name: 'vantory-desktop', private: true, type: 'module' })
    expect(appPackageInfo.dependencies).toHaveProperty('@vantory/utils')
    expect(appPackageInfo.scripts).toHaveProperty('build')
  })
})
