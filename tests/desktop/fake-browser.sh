#!/bin/sh
# Stands in for the user's web browser in the account-linking tests: follows
# the consent address through its redirects, the last of which reaches
# Norva's loopback receiver, as a browser whose user agreed would.
printf '%s\n' "$1" >> "$HOME/browsed.log"
exec curl -s -L --max-redirs 5 -o /dev/null "$1"
