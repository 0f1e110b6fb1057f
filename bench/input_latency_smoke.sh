#!/bin/sh
# A short input-latency run: it must print the p50/p99 rows for the key
# press and the direct write, with the pane idle and streaming.
bench="$1"
out=$("$bench" --input-latency --samples 10) || { printf '%s\n' "$out"; exit 1; }
printf '%s\n' "$out"
for row in 'idle key' 'idle direct' 'streaming key' 'streaming direct'; do
  printf '%s\n' "$out" | grep -Eq "^$row +p50 +[0-9.]+ +p99 +[0-9.]+" || { echo "no row: $row"; exit 1; }
done
