#!/usr/bin/env bash
# Installs what is missing, builds Norva and starts it. Arguments go to norva.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
install_packages "$NORVA_ROOT/scripts/packages.txt"
install_node_modules
build_norva
exec "$NORVA_BUILD/norva" "$@"
