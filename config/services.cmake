# Addresses of outside services and the update-signing key, fixed when the
# program is built. Each is empty by default, which turns its feature off; a
# build for release sets them (cmake -DTANDRELL_UPDATE_SERVER_URL=...).
set(TANDRELL_PRODUCT_SERVICE_URL "" CACHE STRING
  "Base address of the product service (usage heartbeat, tutorial page)")
set(TANDRELL_UPDATE_SERVER_URL "" CACHE STRING
  "Base address of the update server; the manifest is /tandrell/latest.json below it")
set(TANDRELL_UPDATE_PUBKEY "" CACHE STRING
  "Update-signing public key: base64 of a minisign public key file (152 characters)")
set(TANDRELL_ERROR_REPORTING_DSN "" CACHE STRING
  "Destination of error reports: https://<32 hex digits>@<ingest host>/<project number>")
# Cloud sync and sign-in: all three must be set for the Account tab, sign-in
# and sync to exist; the OAuth redirect page turns the provider's answer into
# a tandrell://auth-callback link, and without it sign-in offers the e-mail
# code only (no Apple or Google).
set(TANDRELL_SYNC_API_URL "" CACHE STRING
  "Base address of the cloud service's REST API (sync, encryption, devices)")
set(TANDRELL_AUTH_SERVICE_URL "" CACHE STRING
  "Address of the hosted authentication service")
set(TANDRELL_AUTH_ANON_KEY "" CACHE STRING
  "The authentication service's anonymous (public) key")
set(TANDRELL_OAUTH_REDIRECT_URL "" CACHE STRING
  "Page the OAuth providers return to; it hands the answer to tandrell://auth-callback")
# The mail addresses behind "Contact us" and "Report a bug" in the News tab.
set(TANDRELL_CONTACT_EMAIL "support@tandrell.app" CACHE STRING
  "Mail address of \"Contact us\"; empty hides the button")
set(TANDRELL_BUG_REPORT_EMAIL "bugs@tandrell.app" CACHE STRING
  "Mail address of \"Report a bug\"; empty hides the button")
