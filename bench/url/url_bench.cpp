// Parses every input of the WPT urltestdata.json (against its base, when it has one) per iteration.
// Each parser gets the base as text and parses it for each input, as `new URL(input, base)` does.
//   tidewell_url_bench [--data PATH] [benchmark flags]
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

struct Input {
  std::string input;
  std::optional<std::string> base;
};

// Filled by load_inputs before the benchmarks run; they only read it.
std::vector<Input>& inputs() {
  static std::vector<Input> list;
  return list;
}

// The inputs that this module parses: without the failures' share, as in Node's second figure.
std::vector<Input>& valid_inputs() {
  static std::vector<Input> list;
  return list;
}

// Appends to both lists, so a second call would add to the first one's entries. False means an
// unreadable file, malformed JSON or no object in it.
bool load_inputs(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  // The false turns exceptions off: a syntax error gives a discarded value instead.
  auto data = nlohmann::json::parse(text.str(), nullptr, false);
  if (data.is_discarded()) return false;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    Input item{c["input"].get<std::string>(), std::nullopt};
    // A null base leaves the optional empty, and the input is then parsed alone.
    if (c["base"].is_string()) item.base = c["base"].get<std::string>();
    bool valid = !c.value("failure", false);
    // The copy must come before the move below, which empties item.
    if (valid) valid_inputs().push_back(item);
    inputs().push_back(std::move(item));
  }
  return !inputs().empty();
}

// Here parsed is the number of successes in one pass over the list, and count is the length of
// that list.
void report(benchmark::State& state, std::size_t parsed, std::size_t count) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.counters["parsed"] = static_cast<double>(parsed);
  // kIsRate divides by the elapsed seconds and kInvert flips the result into seconds per URL,
  // which the SI suffix shows as nanoseconds. For example, 1000 iterations over 800 inputs in 0.4
  // s give 2,000,000 per second, inverted to 500n.
  state.counters["ns_per_url"] = benchmark::Counter(
      static_cast<double>(state.iterations() * count),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// Argument 0: every input; 1: only the inputs that parse.
const std::vector<Input>& selected(const benchmark::State& state) {
  return state.range(0) == 0 ? inputs() : valid_inputs();
}

void BM_TidewellParse(benchmark::State& state) {
  const auto& list = selected(state);
  std::size_t parsed = 0;
  for (auto _ : state) {
    // Reset on each pass, so that the counter does not grow with the iteration count.
    parsed = 0;
    for (const Input& item : list) {
      auto url = item.base ? tidewell::url::parse(item.input, *item.base)
                           : tidewell::url::parse(item.input);
      // Adds 1 or 0. Inputs that fail to parse still cost time and still count in ns_per_url.
      parsed += url.has_value();
      benchmark::DoNotOptimize(url);
    }
  }
  report(state, parsed, list.size());
}

// Covers the whole list, like BM_CurlParseHref, so the two can be compared. A failed parse is
// timed but has no href to serialise.
void BM_TidewellParseHref(benchmark::State& state) {
  std::size_t parsed = 0;
  for (auto _ : state) {
    parsed = 0;
    for (const Input& item : inputs()) {
      auto url = item.base ? tidewell::url::parse(item.input, *item.base)
                           : tidewell::url::parse(item.input);
      if (url) {
        ++parsed;
        auto href = url->href();
        benchmark::DoNotOptimize(href);
      }
    }
  }
  report(state, parsed, inputs().size());
}

struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

// libcurl's URL API: a fresh handle per input; setting the input on a handle that holds the base
// resolves it as a relative reference.
bool curl_parse(const Input& item, bool want_href) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return false;
  // Without this flag libcurl rejects URLs whose scheme it has no support for, and they would
  // count as failures.
  constexpr unsigned FLAGS = CURLU_NON_SUPPORT_SCHEME;
  // A base that fails to parse fails the whole input, even one that is absolute.
  if (item.base &&
      curl_url_set(handle.get(), CURLUPART_URL, item.base->c_str(), FLAGS) != CURLUE_OK) {
    return false;
  }
  if (curl_url_set(handle.get(), CURLUPART_URL, item.input.c_str(), FLAGS) != CURLUE_OK)
    return false;
  if (want_href) {
    char* raw = nullptr;
    // libcurl allocates the string, so it has to go back through curl_free. A URL that was
    // accepted but cannot be written out counts as not parsed, so this benchmark's count can be
    // below that of BM_CurlParse.
    if (curl_url_get(handle.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) return false;
    std::unique_ptr<char, CurlFree> href(raw);
    benchmark::DoNotOptimize(href.get());
  }
  return true;
}

void BM_CurlParse(benchmark::State& state) {
  std::size_t parsed = 0;
  for (auto _ : state) {
    parsed = 0;
    for (const Input& item : inputs()) parsed += curl_parse(item, false);
  }
  report(state, parsed, inputs().size());
}

void BM_CurlParseHref(benchmark::State& state) {
  std::size_t parsed = 0;
  for (auto _ : state) {
    parsed = 0;
    for (const Input& item : inputs()) parsed += curl_parse(item, true);
  }
  report(state, parsed, inputs().size());
}

// Only the run with argument 0 uses the same list as the benchmarks below.
BENCHMARK(BM_TidewellParse)->Arg(0)->Arg(1);
BENCHMARK(BM_TidewellParseHref);
BENCHMARK(BM_CurlParse);
BENCHMARK(BM_CurlParseHref);

}  // namespace

int main(int argc, char** argv) {
  std::string data = TIDEWELL_BENCH_URL_DATA;
  std::vector<char*> args;
  // Takes --data and its value out, since they are not the benchmark library's flags, and keeps
  // the rest in order with the program name first. If --data is repeated the last one wins; as the
  // final argument, without a value, it is passed on.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
      data = argv[++i];
    } else {
      args.push_back(argv[i]);
    }
  }
  // Must come before the benchmarks run, because they read the lists filled here.
  if (!load_inputs(data)) {
    std::cerr << "tidewell_url_bench: cannot read " << data << "\n";
    return 1;
  }
  std::cout << inputs().size() << " inputs from " << data << "\n";
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
