#!/usr/bin/env bash
# Builds one fuzz target with clang (libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) into <build>/fuzz and runs it for a bounded
# time, whatever compiler the main build uses. Each run starts from the
# hand-written seeds and the corpus kept in the repository
# (tests/fuzz/<target>_corpus). With TANDRELL_FUZZ_KEEP_CORPUS=1 it ends by
# merging what it found into that corpus, minimised: commit it, and the next
# run starts where this one ended. Without it the checkout is left as it was.
# Without clang the run is skipped (exit 77), except under CI (CI=true),
# whose set-up installs clang: there it fails.
# Usage: run_fuzz.sh <rtf|image_raw> <source dir> <build dir> [seconds]
set -euo pipefail
target="$1"
src="$2"
out="$3/fuzz"
seconds="${4:-20}"
if ! command -v clang++ >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "FAIL: clang++ not found; scripts/setup installs clang and libclang-rt-14-dev" >&2
    exit 1
  fi
  echo "SKIPPED: clang++ not found (scripts/setup installs clang and libclang-rt-14-dev)"
  exit 77
fi
case "$target" in
  rtf)
    sources=("$src/src/clipboard/rtf/rtf_lexer.cpp" "$src/src/clipboard/rtf/rtf_parser.cpp"
             "$src/src/clipboard/rtf/rtf_markdown.cpp" "$src/src/common/text.cpp")
    flags=()
    libs=()
    ;;
  image_raw)
    sources=("$src/src/clipboard/images/image_raw_formats.cpp" "$src/src/clipboard/images/image_codec.cpp"
             "$src/src/clipboard/images/image_engine.cpp"
             "$src/src/clipboard/images/image_loaders.cpp" "$src/src/clipboard/images/image_resample.cpp")
    read -r -a flags <<<"$(pkg-config --cflags vips)"
    read -r -a libs <<<"$(pkg-config --libs vips)"
    ;;
  *) echo "unknown fuzz target $target" >&2; exit 2 ;;
esac
mkdir -p "$out/${target}_corpus"
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$src/src" "${flags[@]}" \
  "$src/tests/fuzz/${target}_fuzz.cpp" "${sources[@]}" "${libs[@]}" \
  -o "$out/${target}_fuzz"
cd "$out"
kept="$src/tests/fuzz/${target}_corpus"
mkdir -p "$kept"
# New inputs go to the work corpus; the seeds and the kept corpus are read.
"./${target}_fuzz" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 "${target}_corpus" "$kept" "$src/tests/fuzz/${target}_seeds"
[ "${TANDRELL_FUZZ_KEEP_CORPUS:-}" = 1 ] || exit 0
# The smallest set of inputs that covers all the run reached replaces the
# kept corpus; a merge that fails leaves it as it was.
rm -rf "${target}_merged"
mkdir "${target}_merged"
if "./${target}_fuzz" -merge=1 -timeout=5 -rss_limit_mb=2048 -max_len=65536 \
    "${target}_merged" "$kept" "${target}_corpus" >"${target}_merge.log" 2>&1; then
  find "$kept" -maxdepth 1 -type f -delete
  cp "${target}_merged"/* "$kept"/ 2>/dev/null || true
  echo "kept corpus: $(find "$kept" -maxdepth 1 -type f | wc -l) inputs in $kept"
else
  echo "the corpus merge failed (see $out/${target}_merge.log); kept corpus unchanged" >&2
fi
