#!/usr/bin/env bash
# Runs the three test suites; scripts/test.sh starts it inside Xvfb and a
# private D-Bus session. Ends with one line: "N passed, N failed".
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# A throw-away keyring for this session only, kept in a folder of its own so
# no keyring of the machine's user is touched or needed.
keyring_home="$(mktemp -d)"
eval "$(printf 'norva-test' | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL

passed=0
failed=0
logs="$(mktemp -d)"

count_node() {  # reads a TAP log of node's test runner
  local p f
  p=$(grep -E '^# pass [0-9]+' "$1" | tail -1 | awk '{print $3}')
  f=$(grep -E '^# fail [0-9]+' "$1" | tail -1 | awk '{print $3}')
  [[ -z "$p" && -z "$f" ]] && f=1  # the runner itself failed
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
}

# Formatting and lint of the host's C++: each counts as one entry.
cxx_sources() {
  find "$NORVA_ROOT/src" "$NORVA_ROOT/manifest" "$NORVA_ROOT/tests/native" "$NORVA_ROOT/tools" \
    -name '*.cpp' -o -name '*.hpp' | sort
}
count_check() {  # name, then the command; its output goes to the log
  echo "== $1"
  shift
  if "$@" >"$logs/check.log" 2>&1; then
    passed=$((passed + 1))
  else
    cat "$logs/check.log"
    failed=$((failed + 1))
  fi
}
count_check "C++ format (clang-format)" bash -c "$(declare -f cxx_sources); cxx_sources | xargs clang-format --dry-run --Werror"
tidy="$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)"
# Every source file the build compiled, checked in parallel; the regex keeps
# the generated asset table out.
count_check "C++ lint (clang-tidy)" "${tidy:-run-clang-tidy}" -quiet -p "$NORVA_BUILD" -j "$(nproc)" \
  "$NORVA_ROOT/(src|manifest|tests/native|tools)/"

# The page's joined scripts as the browser runs them, the bridge module, the
# shell's injected scripts, and the Node side (tests, fakes, fixture makers,
# benchmarks, build scripts, the icon maker, this lint's own configuration),
# whose page code is checked
# against the names the joined scripts declare; any finding (or a file left
# out, which ESLint reports as a warning) fails it. The main and cloud-sync
# scripts are passed side by side in one folder: each is checked against the
# other (the names the cloud script reads from the main script, and none that
# both declare).
count_check "page and test lint (ESLint)" bash -c "cd '$NORVA_ROOT' && NORVA_WEB_DIR='$NORVA_BUILD/web' \
  node_modules/.bin/eslint --max-warnings 0 \
  '$NORVA_BUILD/web/app.js' '$NORVA_BUILD/web/cloudsync.js' web/src web/shell tests bench scripts/*.mjs tools/*.mjs eslint.config.mjs"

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
NORVA_WEB_DIR="$NORVA_BUILD/web" node --test --test-timeout=900000 --test-reporter=tap "$NORVA_ROOT/tests/page/" 2>&1 | tee "$logs/page.log"
set -e
count_node "$logs/page.log"

# One after the other: run beside the page suite, whose browsers take every
# core, each desktop test took about ten times as long.
echo "== desktop tests"
set +e
NORVA_BIN="$NORVA_BUILD/norva" node --test --test-concurrency=1 --test-timeout=1200000 --test-reporter=tap "$NORVA_ROOT/tests/desktop/" \
  2>&1 | tee "$logs/desktop.log"
set -e
count_node "$logs/desktop.log"

rm -rf "$logs" "$keyring_home"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
