#!/bin/sh
# Fails when an engine source reaches the operating system or allocates on
# its own: an OS, stream, clock, thread, random or callable-wrapper header,
# global new (placement new into a host block is fine), malloc, or an allocating standard container.
dir="$1"
headers='cstdio|stdio\.h|iostream|fstream|sstream|filesystem|unistd\.h|fcntl\.h|sys/[^>]*|windows\.h|dirent\.h'
headers="$headers|ctime|time\.h|chrono|thread|mutex|atomic|future|condition_variable|random|functional"
headers="$headers|vector|string|map|set|unordered_map|unordered_set|list|deque|memory|cstdlib|stdlib\.h"
bad=$(grep -rn -E "#[[:space:]]*include[[:space:]]*<($headers)>" "$dir"
      grep -rn -E '(^|[^_[:alnum:]])(malloc|calloc|realloc|aligned_alloc)[[:space:]]*\(|(^|[^_[:alnum:]])new[[:space:]]+[A-Za-z_][A-Za-z_0-9:<>]*[[:space:]]*[([{;]|(^|[^_[:alnum:]])operator[[:space:]]+new|std::(vector|string|map|unique_ptr|make_unique|shared_ptr|function|time|localtime|chrono|thread|random_device)([^_[:alnum:]]|$)|(^|[^_[:alnum:].>])(time|localtime|gmtime|clock)[[:space:]]*\([[:space:]]*(nullptr|NULL|0|&)' "$dir")
if [ -n "$bad" ]; then
  echo "$bad"
  exit 1
fi
exit 0
