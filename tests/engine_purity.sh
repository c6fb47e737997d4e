#!/bin/sh
# Fails when an engine source includes an OS or stream header, or allocates
# with global new, malloc or an allocating standard container.
dir="$1"
bad=$(grep -rn -E '#[[:space:]]*include[[:space:]]*<(cstdio|stdio\.h|iostream|fstream|sstream|filesystem|unistd\.h|fcntl\.h|sys/[^>]*|windows\.h|dirent\.h|vector|string|map|set|unordered_map|unordered_set|list|deque|memory|cstdlib|stdlib\.h|thread|mutex)>' "$dir"
      grep -rn -E '(^|[^_[:alnum:]])(malloc|calloc|realloc)[[:space:]]*\(|[^_[:alnum:]]new[[:space:]]+[A-Za-z_][A-Za-z_0-9:<>]*[[:space:]]*[([{;]|std::(vector|string|map|unique_ptr|make_unique|shared_ptr)' "$dir")
if [ -n "$bad" ]; then
  echo "$bad"
  exit 1
fi
exit 0
