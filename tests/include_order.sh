#!/bin/sh
# Fails when an engine source includes a folder on its own floor or above:
# the floors, bottom to top, are
#   0 core                      the host contract and shared primitives
#   1 compress, images, html    text records, pictures, the HTML reader
#   2 container                 the database and its records
#   3 textinput, assembly, imageinput   the input paths
#   4 driver, norvo.h           the entry point and the public header, which
#                               only the driver includes
# A file may include its own folder and the floors below it, nothing else.
# The folders given after it (the programs' front ends) may include the
# public header and the host contract, and nothing else of the engine.
dir="$1"
shift
host_side="$*"
floor() {
  case "$1" in
    core) echo 0 ;;
    compress | images | html) echo 1 ;;
    container) echo 2 ;;
    textinput | assembly | imageinput) echo 3 ;;
    driver | norvo.h) echo 4 ;;
    *) echo 9 ;;
  esac
}
bad=0
for file in $(cd "$dir" && find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||'); do
  case "$file" in
    */*) from=${file%%/*} ;;
    *) from=$file ;;
  esac
  own=$(floor "$from")
  for target in $(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"engine/\([^"/]*\).*|\1|p' "$dir/$file"); do
    [ "$target" = norvo.h ] && [ "$from" = driver ] && continue
    [ "$target" = "$from" ] && continue
    if [ "$(floor "$target")" -ge "$own" ]; then
      echo "$file includes engine/$target, which is not below it"
      bad=1
    fi
  done
done
if [ -n "$host_side" ]; then
  # shellcheck disable=SC2086
  if grep -rn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"engine/' $host_side |
     grep -v -E '"engine/(norvo\.h|core/host\.h)"'; then
    bad=1
  fi
fi
exit $bad
