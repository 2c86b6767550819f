// A child for the token tests: takes the cross-process token, holds it for the given
// milliseconds, gives it back and exits 0 (1 when it could not take it).
#include <chrono>
#include <cstdlib>
#include <thread>

#include "storage/kestrom/api_token.h"

int main(int argc, char** argv) {
  const long holdMs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  quenbar::kestrom::ApiToken token;
  if (token.take() != quenbar::kestrom::TokenResult::Taken) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  return 0;
}
