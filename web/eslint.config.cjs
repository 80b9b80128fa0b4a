// eslint's rules for every JavaScript file of ours, run from the project's
// root: the page's modules, the script that makes the site, and the game's
// streams in Emscripten's library format.
'use strict';

const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  // What the builds made.
  { ignores: ['build*/'] },
  js.configs.recommended,
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      eqeqeq: 'error',
      'no-var': 'error',
      'prefer-const': 'error',
    },
  },
  {
    files: ['web/strona/**/*.js'],
    languageOptions: {
      globals: { ...globals.browser, createDrevik: 'readonly' },
    },
  },
  {
    files: ['web/*.js', 'web/*.cjs'],
    languageOptions: { sourceType: 'commonjs', globals: globals.node },
  },
  {
    // Emscripten's library format: ES5 functions that Emscripten copies into
    // its script, where its own names are in scope.
    files: ['src/web/*.js'],
    languageOptions: {
      ecmaVersion: 5,
      sourceType: 'script',
      globals: {
        addToLibrary: 'readonly',
        mergeInto: 'readonly',
        LibraryManager: 'readonly',
        Module: 'readonly',
        Uint8Array: 'readonly',
        HEAPU8: 'readonly',
        HEAPU32: 'readonly',
        Asyncify: 'readonly',
        callUserCallback: 'readonly',
        drevikWektory: 'readonly',
      },
    },
    rules: { 'no-var': 'off' },
  },
];
