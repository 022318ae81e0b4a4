#!/usr/bin/env bash
# Builds one fuzz target with clang (libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) into <build>/fuzz and runs it for a bounded
# time on its committed seeds, whatever compiler the main build uses.
# Usage: run_fuzz.sh <rtf|image_raw> <source dir> <build dir> [seconds]
set -euo pipefail
target="$1"
src="$2"
out="$3/fuzz"
seconds="${4:-20}"
case "$target" in
  rtf)
    sources=("$src/src/clipboard/rtf_lexer.cpp" "$src/src/clipboard/rtf_parser.cpp"
             "$src/src/clipboard/rtf_markdown.cpp" "$src/src/common/text.cpp")
    flags=()
    libs=()
    ;;
  image_raw)
    sources=("$src/src/clipboard/image_raw_formats.cpp" "$src/src/clipboard/image_codec.cpp"
             "$src/src/clipboard/image_loaders.cpp" "$src/src/clipboard/image_resample.cpp")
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
# New inputs go to the work corpus; the committed seeds stay as they are.
exec "./${target}_fuzz" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 "${target}_corpus" "$src/tests/fuzz/${target}_seeds"
