// Lint keeps the module boundaries: deployments/, projects/ and monitoring/ are entered from
// outside only through their index.ts, a module's own files reach each other by relative path
// (never through their own index, which would close an import cycle), and design/ imports
// nothing of the app. The router's lazy screen imports are import() expressions, which
// no-restricted-imports does not look at. gallery/ is the kit's showcase and bench pages: not linted.
import tseslint from 'typescript-eslint'
import pluginVue from 'eslint-plugin-vue'

const modules = ['deployments', 'projects', 'monitoring']
const appParts = ['app', ...modules]

/** Any path into `target` from outside it: '@/target/…' or '../…/target/…'. */
function reachIn(target) {
  return {
    regex: `^(@/|(\\.\\./)+)${target}/`,
    message: `Import ${target}/ through its index: '@/${target}'.`,
  }
}

/** A module's own index, seen from inside the module. */
function ownIndex(module) {
  return {
    regex: `^@/${module}(/index(\\.ts)?)?$`,
    message: `Inside ${module}/, import its files by relative path, not through '@/${module}'.`,
  }
}

function restrict(patterns) {
  return { 'no-restricted-imports': ['error', { patterns }] }
}

export default [
  { ignores: ['node_modules/', 'dist/', 'dist-gallery/', 'gallery/'] },
  ...pluginVue.configs['flat/base'],
  { files: ['**/*.ts'], languageOptions: { parser: tseslint.parser } },
  { files: ['**/*.vue'], languageOptions: { parserOptions: { parser: tseslint.parser } } },
  {
    files: ['app/**/*.{ts,vue}'],
    rules: restrict(modules.map(reachIn)),
  },
  ...modules.map((module) => ({
    files: [`${module}/**/*.{ts,vue}`],
    rules: restrict([...modules.filter((m) => m !== module).map(reachIn), ownIndex(module)]),
  })),
  {
    files: ['design/**/*.{ts,vue}'],
    rules: restrict([
      {
        regex: `^(@/|(\\.\\./)+)(${appParts.join('|')})(/|$)`,
        message: 'design/ is the kit: it imports nothing of the app.',
      },
    ]),
  },
]
