// IsBadDomain over a list of 1,000,000 keys beside a bare binary search of the same
// keys for the same host's key: the price of lower-casing, the candidates and the lock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lookup/domainlist/DomainKey.h"
#include "lookup/domainlist/DomainList.h"
#include "platform/machine.h"

namespace {

constexpr std::size_t kKeys = 1000000;

struct Fixture {
  std::vector<domainlist::DomainKey> keys;
  std::vector<std::u16string> urls;
  std::string root;

  Fixture() {
    std::mt19937_64 random(7);
    keys.resize(kKeys);
    for (auto& k : keys) k = random();
    // Every 16th address is listed.
    for (int i = 0; i < 1024; ++i) {
      std::string host = "host" + std::to_string(i) + ".example.com";
      urls.push_back(u"http://www." + std::u16string(host.begin(), host.end()) + u"/path/page.html?q=1");
      if (i % 16 == 0)
        keys[static_cast<std::size_t>(i)] = domainlist::MakeDomainKey(std::u16string(host.begin(), host.end()));
    }
    std::sort(keys.begin(), keys.end());
    root = (std::filesystem::temp_directory_path() / "hw-bench-domains-XXXXXX").string();
    if (!mkdtemp(root.data())) std::abort();
    std::filesystem::create_directories(root + "/c");
    std::ofstream(root + "/drives") << "C: " << root << "/c\n";
    std::ofstream(root + "/c/domainlist.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(keys.data()), static_cast<std::streamsize>(keys.size() * 8));
    platform::SetMachineRoot(root);
    if (!LoadBadDomains(u"C:\\domainlist.dat")) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_IsBadDomain(benchmark::State& state) {
  auto& f = TheFixture();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(IsBadDomain(f.urls[i++ % f.urls.size()].c_str()));
}
BENCHMARK(BM_IsBadDomain);

void BM_BareBinarySearch(benchmark::State& state) {
  auto& f = TheFixture();
  std::vector<domainlist::DomainKey> probes;
  for (const auto& u : f.urls) probes.push_back(domainlist::MakeDomainKey(u));
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(std::binary_search(f.keys.begin(), f.keys.end(), probes[i++ % probes.size()]));
}
BENCHMARK(BM_BareBinarySearch);

}  // namespace

BENCHMARK_MAIN();
