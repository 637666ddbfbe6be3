#!/bin/sh
# A browser for the window test of the sign-in: it opens the page the launcher hands it, follows
# the page's Continue link as a player's click would, then the redirects from there (the stand-in
# account site sends it to the launcher's loopback return address). It only goes to 127.0.0.1 and
# writes the last page it got to the file that TW_TEST_BROWSER_PAGE names.
origin=$(printf '%s' "$1" | sed -n 's|^\(http://127\.0\.0\.1:[0-9]\{1,5\}\)/.*|\1|p')
[ -n "$origin" ] || exit 1
page=$(curl -sS --max-time 10 "$1") || exit 1
link=$(printf '%s' "$page" | sed -n 's|.*href="\(/account/confirm\)".*|\1|p')
[ -n "$link" ] || exit 1
curl -sS -L --max-redir 3 --proto =http --max-time 10 "$origin$link" >"${TW_TEST_BROWSER_PAGE:-/dev/null}"
