#!/bin/sh
# Stands in for the user's default PDF viewer and browser in desktop tests:
# records what the system asked it to open.
printf '%s\n' "$1" >> "$HOME/opened.log"
