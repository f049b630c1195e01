// korvane-server-bench: what one sign-in and one registration cost in
// password work at the server's default Argon2id settings.
//
//   korvane-server-bench [rounds]     # default 10
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "auth/crypto.h"
#include "server/config.h"

using namespace korvane::server;

namespace {

// Runs each password operation a number of times on one shared hasher and prints the median,
// fastest and slowest round. The hash that the sign-in rounds check is made once, outside the
// timing, so those figures cover verification alone. timeRounds returns its times in ascending
// order, and report relies on that.
template <typename F>
std::vector<double> timeRounds(int rounds, F&& work) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

// Reads its figures by position, so the list must be sorted and not empty. With 10 rounds the
// median is element 5, the sixth smallest, not the mean of the middle two.
void report(const char* what, const std::vector<double>& ms) {
  std::printf("%-44s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu rounds)\n", what, ms[ms.size() / 2], ms.front(),
              ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0, which max raises to 1, so report has at least one time to
  // read.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (!initCrypto()) return 1;
  ServerConfig defaults;
  PasswordHasher hasher(defaults.passwordMemLimitBytes, defaults.passwordOpsLimit);
  std::printf("Argon2id: %llu MiB, %llu passes\n", static_cast<unsigned long long>(defaults.passwordMemLimitBytes >> 20),
              static_cast<unsigned long long>(defaults.passwordOpsLimit));
  std::string phc = hasher.hash("Benchmark-pass-123");
  report("sign-in (verify a password)", timeRounds(rounds, [&] { (void)hasher.verify(phc, "Benchmark-pass-123"); }));
  report("sign-in with an unknown email (dummy verify)", timeRounds(rounds, [&] { hasher.verifyDummy("Benchmark-pass-123"); }));
  report("registration (hash a password)", timeRounds(rounds, [&] { (void)hasher.hash("Benchmark-pass-123"); }));
  return 0;
}
