#!/usr/bin/env bash
# Builds the URL and window-state fuzzers with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# Not part of CI. Needs clang 16 (Debian's clang-16 and libclang-rt-16-dev): clang 14 cannot
# compile the standard library's <expected>.
#   bash fuzz/build.sh                       -> build/fuzz/url_fuzzer
#   build/fuzz/url_fuzzer -max_total_time=600 build/fuzz/corpus build/fuzz/seeds
#   build/fuzz/window_state_fuzzer -max_total_time=600 -dict=fuzz/window_state.dict \
#     build/fuzz/window_state_corpus build/fuzz/window_state_seeds
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=${CXX:-clang++-16}
if ! command -v "$CXX" >/dev/null; then
  echo "fuzz/build.sh: $CXX not found; apt-get install clang-16 libclang-rt-16-dev" >&2
  exit 1
fi
out=build/fuzz
mkdir -p "$out/corpus"
icu_flags=$(pkg-config --cflags --libs icu-uc icu-i18n)
# libstdc++ 12 offers std::expected only when __cpp_concepts announces C++20's final concepts,
# which clang 16 implements but does not yet announce.
"$CXX" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -D__cpp_concepts=202002L -Wno-macro-redefined -Wall -Wextra \
  -Isrc fuzz/url_fuzzer.cpp src/url/*.cpp $icu_flags -o "$out/url_fuzzer"
# Seeds: every input of the WPT URL data, with its base as a first line where it has one.
mkdir -p "$out/seeds"
python3 - "$out/seeds" <<'PY'
import json, os, sys
path = os.path.join("tests", "url", "wpt", "urltestdata.json")
cases = [c for c in json.load(open(path, encoding="utf-8")) if isinstance(c, dict)]
for i, c in enumerate(cases):
    text = c["input"] if c["base"] is None else c["base"] + "\n" + c["input"]
    with open(os.path.join(sys.argv[1], "wpt%03d" % i), "wb") as f:
        f.write(text.encode("utf-8", "surrogatepass"))
PY
echo "built $out/url_fuzzer"

# The window-state file reader.
"$CXX" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -D__cpp_concepts=202002L -Wno-macro-redefined -Wall -Wextra \
  -Isrc fuzz/window_state_fuzzer.cpp src/shell/window_state_file.cpp src/shell/atomic_write.cpp \
  src/shell/user_folders.cpp $(pkg-config --cflags --libs glib-2.0) -o "$out/window_state_fuzzer"
mkdir -p "$out/window_state_corpus" "$out/window_state_seeds"
record='{"width": 2560, "height": 1600, "x": 200, "y": 120, "prev_x": 200, "prev_y": 120,
  "maximized": false, "visible": true, "decorated": true, "fullscreen": false}'
printf '{"main": %s}' "$record" >"$out/window_state_seeds/one"
printf '{"b": %s, "a": %s, "c": {}}' "$record" "$record" >"$out/window_state_seeds/two"
printf '{}' >"$out/window_state_seeds/empty"
echo "built $out/window_state_fuzzer"
