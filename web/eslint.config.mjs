// Lint rules for the page, its tests and its build scripts: the recommended JavaScript,
// TypeScript and Vue sets, fitted to how the code is written. Layout is Prettier's job.
import js from '@eslint/js'
import pluginVue from 'eslint-plugin-vue'
import globals from 'globals'
import tseslint from 'typescript-eslint'

export default tseslint.config(
  { ignores: ['dist/', 'dist-remote/', 'public/', 'tests/**/dist/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...pluginVue.configs['flat/essential'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      // A leading underscore marks a parameter or binding kept for its position or shape.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
      // Reading `x.value` alone subscribes a computed or watcher to it.
      '@typescript-eslint/no-unused-expressions': 'off',
      // `let x = fallback` before a try that may replace it.
      'no-useless-assignment': 'off',
      // Route and page names are the product's own ("rtt", "moni").
      'vue/multi-word-component-names': 'off',
    },
  },
  {
    // Fakes stand in for whole modules.
    files: ['**/*.test.ts', 'tests/**/*.ts'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  {
    // The browser runners' page.evaluate callbacks run in the test page, which exposes these.
    files: ['tests/**/run.mjs'],
    languageOptions: {
      globals: {
        sceneTest: 'readonly',
        threeScene: 'readonly',
        displayTest: 'readonly',
        sideLog: 'readonly',
        imageTests: 'readonly',
        modelTests: 'readonly',
      },
    },
  },
)
