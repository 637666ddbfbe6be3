#!/bin/sh
# The demo's stand-in game client: it shows what the launcher started it with. The launcher sends
# its output to game.log in the data folder.
echo "Tarnwick sample client $(basename "$(pwd)"), started in $(pwd) with:"
for arg in "$@"; do
  printf '  %s\n' "$arg"
done
