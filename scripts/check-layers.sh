#!/bin/sh
# Lists every include that runs from a lower floor of src/ to a higher one, and
# any include from the platform library of the rest of src/; prints "No include
# runs upward." and succeeds when there is none.
# Floors, lowest first; a file may include its own floor and those below it.
cd "$(dirname "$0")/.." || exit 2
floors="model http platform pipeline services run kit review app"
# The quoted includes name their floor first: "pipeline/core.h".
grep -rHn --include='*.h' --include='*.cpp' '^#include "[a-z]*/' src |
awk -v floors="$floors" '
BEGIN { n = split(floors, list, " "); for (i = 1; i <= n; i++) rank[list[i]] = i }
{
    split($0, parts, "/"); floor = parts[2]
    if (!(floor in rank)) next
    target = $0; sub(/^[^"]*"/, "", target); sub(/\/.*/, "", target)
    if (!(target in rank)) next
    if (rank[target] > rank[floor]) {
        printf "%s  (%s includes %s)\n", $0, floor, target; bad = 1
    } else if (floor == "platform" && target != "platform") {
        # Its own library, on Qt alone: anything else would link it back to the core.
        printf "%s  (platform includes %s)\n", $0, target; bad = 1
    }
}
END {
    if (bad) exit 1
    print "No include runs upward."
}'
