#!/usr/bin/env bash
# Installs what is missing, builds Norva and runs every test: native
# (GoogleTest through CTest), page (Chromium, the page in a plain browser)
# and desktop (the real norva under Xvfb, driven by WebKitWebDriver).
# Ends with one line: "N passed, N failed".
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
install_packages "$NORVA_ROOT/scripts/packages.txt" "$NORVA_ROOT/scripts/test-packages.txt"
install_node_modules
build_norva

# Every suite runs inside one X server and one D-Bus session with an unlocked
# keyring, so the credential store is the real Secret Service.
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$NORVA_ROOT/scripts/test-suites.sh"
