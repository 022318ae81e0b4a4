// Types of the fake cloud service for the TypeScript tests that start it.

export declare const PAGE_ORIGIN: string
export declare const MAX_JSON_BODY: number

export interface FakeCloudOptions {
  port?: number
  // Shared with the fake authentication service; random when absent.
  secret?: string
  // Origins answered with CORS headers (default: the program's page).
  origins?: string[]
  pageSize?: number
  pageBytes?: number
  dedup?: boolean
  dedupRepeat?: boolean
  maxUploadBytes?: number
  maxJsonBytes?: number
  now?: () => number
  acceptToken?: (token: string) => string | null
}

export interface FakeFault {
  method?: string
  path?: string | RegExp
  times?: number
  drop?: boolean
  status?: number
  body?: unknown
  contentType?: string
  delayMs?: number
  bytesPerSecond?: number
  stallAfterBytes?: number
  // Carried out, the answer lost with the connection.
  lose?: boolean
  // A sync page with each record twice, or its lists reversed.
  duplicate?: boolean
  reorder?: boolean
}

export interface FakeRequest {
  method: string
  path: string
  search: string
  query: Record<string, string>
  authorization: string | null
  contentType: string | null
  origin: string | null
  user: string | null
  status: number | null
  lost?: boolean
  body?: unknown
}

export interface FakeAccountSnapshot {
  keyHash: string | null
  cursor: number
  items: Record<string, unknown>[]
  pinboards: Record<string, unknown>[]
  deletedItemIds: string[]
  deletedPinboardIds: string[]
  devices: { id: string; name: string; platform: string; icon: string; last_seen_at: number }[]
  files: Record<string, Uint8Array>
}

export interface FakeSeed {
  keyHash?: string | null
  items?: unknown[]
  pinboards?: unknown[]
  devices?: unknown[]
  files?: Record<string, Uint8Array>
}

export interface FakeCloudControl {
  readonly secret: string
  mintToken(sub: string, options?: { expiresIn?: number; claims?: Record<string, unknown> }): string
  seedAccount(user: string, seed?: FakeSeed): void
  account(user: string): FakeAccountSnapshot | null
  fail(fault: FakeFault): void
  clearFaults(): void
  readonly requests: FakeRequest[]
  clearRequests(): void
  setDedup(on: boolean): void
  setDedupRepeat(on: boolean): void
  setPageSize(n: number): void
  setPageBytes(n: number): void
  setMaxJsonBytes(n: number): void
  reset(): void
}

export interface FakeCloud {
  url: string
  control: FakeCloudControl
  close(): Promise<void>
}

export declare function startFakeCloud(options?: FakeCloudOptions): Promise<FakeCloud>
