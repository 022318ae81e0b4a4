import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The build lands in dist/, which the C++ build compresses into the program.
export default defineConfig({
  plugins: [vue()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'safari15',
    sourcemap: false,
  },
  test: {
    // A test's limit only catches a hang. On a machine busy with other work
    // (two busy loops per core) a test that first mounts a whole view or
    // imports the sign-in client, loading and transforming their modules,
    // took over 5 s where it takes 1-2 s alone.
    testTimeout: 30_000,
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**'],
  },
})
