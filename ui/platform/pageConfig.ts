// The build's settings that the core hands the page before its scripts run
// (window.__TANDRELL_CONFIG__). A missing or empty value turns its feature
// off: no news request, no mail button, no tutorial link.
export interface PageConfig {
  // Base address of the product service (the News tab's list).
  productServiceUrl: string
  tutorialPageUrl: string
  contactEmail: string
  bugReportEmail: string
  // Cloud sync and sign-in; sync exists only when all three of the first are set.
  syncApiUrl: string
  authServiceUrl: string
  authAnonKey: string
  oauthRedirectUrl: string
}

declare global {
  interface Window {
    __TANDRELL_CONFIG__?: Partial<Record<keyof PageConfig, unknown>>
  }
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

export function pageConfig(): PageConfig {
  const raw = (typeof window !== 'undefined' && window.__TANDRELL_CONFIG__) || {}
  return {
    productServiceUrl: text(raw.productServiceUrl),
    tutorialPageUrl: text(raw.tutorialPageUrl),
    contactEmail: text(raw.contactEmail),
    bugReportEmail: text(raw.bugReportEmail),
    syncApiUrl: text(raw.syncApiUrl),
    authServiceUrl: text(raw.authServiceUrl),
    authAnonKey: text(raw.authAnonKey),
    oauthRedirectUrl: text(raw.oauthRedirectUrl),
  }
}
