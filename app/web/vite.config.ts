import { defineConfig } from 'vitest/config';

// The shell embeds every file of dist/ and serves it under a strict content-security
// policy, so nothing is inlined: the script, the style sheet, the picture and the fonts
// are files of their own.
export default defineConfig({
  base: './',
  // An address, not `localhost`: vitest starts the dev server, which would look the name up, and
  // a minimal machine has no /etc/hosts to answer it.
  server: { host: '127.0.0.1' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
