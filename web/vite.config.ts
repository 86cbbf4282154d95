import { readFileSync } from 'node:fs'
import { fileURLToPath, URL } from 'node:url'
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite'
import tailwindcss from '@tailwindcss/vite'
import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vitest/config'
import { BUDGET_MS } from './e2e/budget'

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url))

// The application's version is kept only in the repository's VERSION file.
const version = readFileSync(here('../VERSION'), 'utf8').trim()
if (!/^\d+\.\d+\.\d+/.test(version)) throw new Error(`VERSION holds no version: "${version}"`)

// The front end's package manifest, compiled in as `appPackageInfo`.
const manifest = JSON.parse(readFileSync(here('./package.json'), 'utf8'))
const packageInfo = {
  name: manifest.name,
  version,
  private: manifest.private === true,
  type: manifest.type,
  scripts: manifest.scripts ?? {},
  dependencies: manifest.dependencies ?? {},
  devDependencies: manifest.devDependencies ?? {},
  optionalDependencies: manifest.optionalDependencies ?? {},
}

// Build settings of the service client, taken from the build's environment. The development
// signing key is the stand-in service's default (dev-service/src/signing.ts); release builds set
// their own.
const SERVICE_URL = process.env.VITE_VANTORY_SERVICE_URL || 'https://vantory.app'
const SIGNING_KEY = process.env.VITE_VANTORY_SIGNING_KEY || 'vantory_dev_only_signing_key_1'
if (!/^https?:\/\/\S+$/.test(SERVICE_URL)) {
  throw new Error(`VITE_VANTORY_SERVICE_URL is no http(s) address: "${SERVICE_URL}"`)
}
if (!/^[a-z0-9_]{30}$/.test(SIGNING_KEY)) {
  throw new Error('VITE_VANTORY_SIGNING_KEY must be 30 lower-case letters, digits or underscores')
}

// Product analytics: an optional key and host that win over the service's (empty in the standard
// build), the key used when nothing names one, and the vendor's ingestion host used when nothing
// names one. Development and test builds have no default host, so nothing leaves the machine
// until the service (here the stand-in's sink) names one; release builds set it.
const ANALYTICS = {
  VITE_VANTORY_ANALYTICS_KEY: process.env.VITE_VANTORY_ANALYTICS_KEY || '',
  VITE_VANTORY_ANALYTICS_HOST: process.env.VITE_VANTORY_ANALYTICS_HOST || '',
  VITE_VANTORY_ANALYTICS_FALLBACK_KEY:
    process.env.VITE_VANTORY_ANALYTICS_FALLBACK_KEY ||
    'phc_VantoryStandInAnalyticsSink00000000000000000',
  VITE_VANTORY_ANALYTICS_DEFAULT_HOST: process.env.VITE_VANTORY_ANALYTICS_DEFAULT_HOST || '',
}
if (!/^phc_[A-Za-z0-9]{44}$/.test(ANALYTICS.VITE_VANTORY_ANALYTICS_FALLBACK_KEY)) {
  throw new Error('VITE_VANTORY_ANALYTICS_FALLBACK_KEY must be "phc_" and 44 letters or digits')
}

// Libraries that change rarely share one chunk; each compiled catalog makes one of its own, loaded
// when its language is chosen.
const VUE_VENDOR = /[\\/]node_modules[\\/](vue|@vue|pinia|vue-i18n|@intlify)[\\/]/
const CATALOGS = /[\\/]src[\\/]locales[\\/]([a-z]{2})\.json$/

export default defineConfig({
  // Served by the shell from vantory://localhost/.
  base: '/',
  plugins: [
    vue(),
    // The catalogs are compiled to message trees here, so the page never compiles a message
    // (the page policy forbids eval) and the message compiler is left out of the bundle.
    VueI18nPlugin({
      include: [here('./src/locales/*.json')],
      runtimeOnly: true,
      dropMessageCompiler: true,
      compositionOnly: true,
      fullInstall: true,
      strictMessage: true,
      escapeHtml: false,
    }),
    tailwindcss(),
  ],
  resolve: {
    alias: [
      { find: '@', replacement: here('./src') },
      { find: /^@vantory\/utils$/, replacement: here('./packages/utils/src/index.ts') },
      { find: /^@vantory\/types$/, replacement: here('./packages/types/src/index.ts') },
      {
        find: /^@vantory\/capabilities$/,
        replacement: here('./packages/capabilities/src/index.ts'),
      },
      { find: /^@vantory\/tour$/, replacement: here('./packages/tour/src/index.ts') },
      {
        find: /^@vantory\/upload-core$/,
        replacement: here('./packages/upload-core/src/index.ts'),
      },
      // Only the runtime build of vue-i18n is shipped.
      { find: /^vue-i18n$/, replacement: 'vue-i18n/dist/vue-i18n.runtime.esm-bundler.js' },
    ],
  },
  define: {
    __VANTORY_PACKAGE_INFO__: JSON.stringify(packageInfo),
    'import.meta.env.VITE_VANTORY_SERVICE_URL': JSON.stringify(SERVICE_URL),
    'import.meta.env.VITE_VANTORY_SIGNING_KEY': JSON.stringify(SIGNING_KEY),
    ...Object.fromEntries(
      Object.entries(ANALYTICS).map(([name, value]) => [
        `import.meta.env.${name}`,
        JSON.stringify(value),
      ]),
    ),
    __VUE_PROD_DEVTOOLS__: false,
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __INTLIFY_DROP_MESSAGE_COMPILER__: true,
  },
  build: {
    target: 'es2022',
    outDir: 'dist',
    emptyOutDir: true,
    // The polyfill would be an inline script, which the page policy blocks.
    modulePreload: { polyfill: false },
    // The analytics client (loaded when analytics starts) makes a chunk of about 830 kB.
    chunkSizeWarningLimit: 860,
    // Fonts stay files of their own, served by the shell like every other asset.
    assetsInlineLimit: (file) => (file.endsWith('.woff2') ? false : undefined),
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        manualChunks(id) {
          if (VUE_VENDOR.test(id)) return 'vue-vendor'
          const catalog = CATALOGS.exec(id)
          if (catalog) return `catalog-${catalog[1]}`
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'packages/*/src/**/*.test.ts'],
    setupFiles: ['src/testing/setup.ts'],
    restoreMocks: true,
    // Budgets that hold on a machine four times slower than an idle one: several suites talk to
    // the stand-in, a child process, and a sync scenario over 400 files takes 5 s on an idle one.
    testTimeout: BUDGET_MS,
    hookTimeout: BUDGET_MS,
    // A poll's own default (1 s) is met by an idle machine only.
    expect: { poll: { timeout: BUDGET_MS } },
  },
})
