// Writes one of the account's secrets into the Secret Service of the session
// bus it runs on, exactly as the program stores it (same schema, service and
// entry name), so an end-to-end test can start a program already signed in
// with its sync key. The secret comes on standard input, never as an argument.
// Usage: e2e_sync_keyring_seed <entry name> < secret
// Retries for a while: the keyring daemon may still be starting.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/credential_store.h"
#include "sync/credentials.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <entry name> < secret\n", argv[0]);
    return 2;
  }
  std::string secret((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  auto store = tandrell::platform::make_secret_service_store();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto written = store->write(tandrell::sync::kCredentialService, argv[1], secret);
    if (written.ok()) return 0;
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "could not store %s: %s\n", argv[1], written.error().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
