// The message of a failed call: core rejections are plain texts, script
// failures are Error objects.
export function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message
  return String(err)
}
