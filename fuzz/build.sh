#!/usr/bin/env bash
# Builds every fuzz target with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# Needs clang 16 (Debian's clang-16 and libclang-rt-16-dev): clang 14 cannot compile the standard
# library's <expected>. The normal CMake build compiles the same targets with a replay driver
# instead (fuzz/replay_main.cpp), and the test suite replays fuzz/corpus/<target>/ through them.
#
#   bash fuzz/build.sh                 -> build/fuzz/<target>_fuzzer, one per fuzz/<target>_fuzzer.cpp
#   bash fuzz/build.sh manifest ...    -> only the targets named
# Run one (new finds go to the first folder; the committed corpus is only read):
#   mkdir -p build/fuzz/corpus/manifest
#   nice -n 19 build/fuzz/manifest_fuzzer -max_total_time=600 build/fuzz/corpus/manifest \
#     fuzz/corpus/manifest
#   (window_state: add -dict=fuzz/window_state.dict; url: add build/fuzz/seeds/url, the WPT
#    inputs this script writes)
# An input that finds a fault is fixed at its root and committed as fuzz/corpus/<target>/fault-*,
# so that the suite replays it for good:
#   cd build/dev && ctest -R fuzz_replay
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=${CXX:-clang++-16}
if ! command -v "$CXX" >/dev/null; then
  echo "fuzz/build.sh: $CXX not found; apt-get install clang-16 libclang-rt-16-dev" >&2
  exit 1
fi
launcher=$(command -v ccache || true)
out=build/fuzz
mkdir -p "$out/obj"
# libstdc++ 12 offers std::expected only when __cpp_concepts announces C++20's final concepts,
# which clang 16 implements but does not yet announce.
# shellcheck disable=SC2054  # the commas belong to the options
flags=(-std=c++2b -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined
  -D__cpp_concepts=202002L -Wno-macro-redefined -Wall -Wextra -Isrc)
# shellcheck disable=SC2207
flags+=($(pkg-config --cflags glib-2.0 icu-uc libsodium libarchive))

# Each source once into build/fuzz/obj (ccache makes a rebuild of unchanged ones cheap).
objects=()
compile() {
  objects=()
  local source object
  for source in "$@"; do
    object="$out/obj/${source//\//_}.o"
    $launcher "$CXX" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object"
    objects+=("$object")
  done
}

url_sources=(src/url/*.cpp)
sources_of() {
  case "$1" in
    url) echo "${url_sources[@]}" ;;
    window_state) echo src/shell/window_state_file.cpp src/shell/atomic_write.cpp \
      src/shell/user_folders.cpp ;;
    handoff) echo src/shell/single_instance.cpp src/shell/app.cpp "${url_sources[@]}" ;;
    deep_link) echo src/lib/deep_link_plan.cpp src/shell/deep_links.cpp \
      src/shell/single_instance.cpp src/shell/app.cpp "${url_sources[@]}" ;;
    manifest) echo src/updates/manifest.cpp src/updates/semver.cpp ;;
    minisign_signature | minisign_key) echo src/updates/minisign.cpp src/updates/semver.cpp ;;
    page_channel) echo src/shell/page_channel.cpp src/shell/permissions.cpp "${url_sources[@]}" ;;
    *) echo "fuzz/build.sh: no target $1" >&2; return 1 ;;
  esac
}
# shellcheck disable=SC2207
libs=($(pkg-config --libs glib-2.0 icu-uc icu-i18n libsodium))

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzzer.cpp; do
    name=${source#fuzz/}
    targets+=("${name%_fuzzer.cpp}")
  done
fi
for target in "${targets[@]}"; do
  # shellcheck disable=SC2046
  compile "fuzz/${target}_fuzzer.cpp" $(sources_of "$target")
  "$CXX" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" "${libs[@]}" -lpthread \
    -o "$out/${target}_fuzzer"
  mkdir -p "$out/corpus/$target"
  echo "built $out/${target}_fuzzer"
done

# Extra seeds for the URL target: every input of the WPT URL data, with its base as a first line
# where it has one.
mkdir -p "$out/seeds/url"
python3 - "$out/seeds/url" <<'PY'
import json, os, sys
path = os.path.join("tests", "url", "wpt", "urltestdata.json")
cases = [c for c in json.load(open(path, encoding="utf-8")) if isinstance(c, dict)]
for i, c in enumerate(cases):
    text = c["input"] if c["base"] is None else c["base"] + "\n" + c["input"]
    with open(os.path.join(sys.argv[1], "wpt%03d" % i), "wb") as f:
        f.write(text.encode("utf-8", "surrogatepass"))
PY
