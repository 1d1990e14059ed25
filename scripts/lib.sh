# Shared by the set-up, run and test scripts. Source it; do not run it.
set -euo pipefail
NORVA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
NORVA_BUILD="${NORVA_BUILD:-$NORVA_ROOT/build}"

# Installs the Debian packages listed in the given files that are missing.
install_packages() {
  local missing=() pkg
  for list in "$@"; do
    while read -r pkg; do
      [[ -z "$pkg" || "$pkg" == \#* ]] && continue
      dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done < "$list"
  done
  # Node may come from another packaging that already carries npm.
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# npm ci, only when the lock file changed since the last install.
install_node_modules() {
  local stamp="$NORVA_ROOT/node_modules/.norva-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$NORVA_ROOT/package-lock.json" "$stamp"; then
    (cd "$NORVA_ROOT" && npm ci --no-audit --no-fund)
    cp "$NORVA_ROOT/package-lock.json" "$stamp"
  fi
}

build_norva() {
  cmake -S "$NORVA_ROOT" -B "$NORVA_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$NORVA_BUILD" -j"$(nproc)"
}
