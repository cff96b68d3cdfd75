#!/bin/sh
# Lists every include that runs from a lower floor of src/ to a higher one, and
# any include from the platform library of the rest of src/; prints "No include
# runs upward." and succeeds when there is none.
# Floors, lowest first; a file may include its own floor and those below it.
cd "$(dirname "$0")/.." || exit 2
floors="model http platform pipeline services run kit review app"
rank() {
    i=0
    for f in $floors; do
        [ "$f" = "$1" ] && { echo $i; return; }
        i=$((i + 1))
    done
    echo -1
}
status=0
for floor in $floors; do
    [ -d "src/$floor" ] || continue
    own=$(rank "$floor")
    # The quoted includes name their floor first: "pipeline/core.h".
    grep -rHn --include='*.h' --include='*.cpp' '^#include "' "src/$floor" |
    while IFS= read -r line; do
        target=$(printf '%s\n' "$line" | sed -n 's/.*#include "\([a-z]*\)\/.*/\1/p')
        [ -n "$target" ] || continue
        their=$(rank "$target")
        if [ "$their" -gt "$own" ]; then
            printf '%s  (%s includes %s)\n' "$line" "$floor" "$target"
        elif [ "$floor" = platform ] && [ "$target" != platform ]; then
            # Its own library, on Qt alone: anything else would link it back to the core.
            printf '%s  (platform includes %s)\n' "$line" "$target"
        fi
    done
done | { if read -r first; then printf '%s\n' "$first"; cat; exit 1; fi; echo "No include runs upward."; }
