#!/usr/bin/env bash
# Installs what is missing, builds Norva and runs every test: native
# (GoogleTest through CTest), page (Chromium, the page in a plain browser)
# and desktop (the real norva under Xvfb, driven by WebKitWebDriver).
# Ends with one line: "N passed, N failed".
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
install_packages "$NORVA_ROOT/scripts/packages.txt" "$NORVA_ROOT/scripts/test-packages.txt"
install_node_modules
build_norva

passed=0
failed=0
logs="$(mktemp -d)"

count_node() {  # reads a TAP log of node's test runner
  local p f
  p=$(grep -E '^# pass [0-9]+' "$1" | tail -1 | awk '{print $3}')
  f=$(grep -E '^# fail [0-9]+' "$1" | tail -1 | awk '{print $3}')
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
}

echo "== native tests"
set +e
ctest --test-dir "$NORVA_BUILD" --output-on-failure -j"$(nproc)" 2>&1 | tee "$logs/native.log"
set -e
summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/native.log" | tail -1)
if [[ -z "$summary" ]]; then
  failed=$((failed + 1))
else
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  nfail=$(sed -E 's/.*tests passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  skipped=$(grep -cE '\(Skipped\)$' "$logs/native.log" || true)
  passed=$((passed + total - nfail - skipped))
  failed=$((failed + nfail))
fi

echo "== page tests"
set +e
NORVA_WEB_DIR="$NORVA_BUILD/web" node --test --test-reporter=tap "$NORVA_ROOT/tests/page/" 2>&1 | tee "$logs/page.log"
set -e
count_node "$logs/page.log"

echo "== desktop tests"
set +e
NORVA_BIN="$NORVA_BUILD/norva" xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node --test --test-concurrency=1 --test-reporter=tap "$NORVA_ROOT/tests/desktop/" \
  2>&1 | tee "$logs/desktop.log"
set -e
count_node "$logs/desktop.log"

rm -rf "$logs"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
