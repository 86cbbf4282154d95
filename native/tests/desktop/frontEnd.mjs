// The front end's own modules for a desktop test: an entry file bundled with the app's build
// settings (aliases, build-time constants) into one script that a test runs in the real page,
// where it reaches the real bridge and the service as the app's code does.
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { root } from './harness.mjs'

const web = join(root, 'web')

export async function bundleForPage(entry, globalName, { minify = true } = {}) {
  const { build } = await import(createRequire(join(web, 'package.json')).resolve('vite'))
  const [result] = await build({
    configFile: join(web, 'vite.config.ts'),
    root: web,
    logLevel: 'warn',
    plugins: [
      {
        name: 'single-script',
        // A script of one file: the app's chunk split does not apply.
        config(config) {
          delete config.build.rollupOptions.output.manualChunks
        },
      },
    ],
    // A library build leaves this to its user; the page has no `process`.
    define: { 'process.env.NODE_ENV': JSON.stringify('production') },
    build: {
      write: false,
      // Plain code, for reading a profile.
      ...(minify ? {} : { minify: false }),
      emptyOutDir: false,
      lib: { entry, formats: ['iife'], name: globalName, fileName: globalName },
    },
  })
  return result.output[0].code
}

// The transfer services of the page (`transfers.probe.ts`) as the global `VantoryTransfers`.
export const transfersProbe = (options) =>
  bundleForPage(join(import.meta.dirname, 'transfers.probe.ts'), 'VantoryTransfers', options)
