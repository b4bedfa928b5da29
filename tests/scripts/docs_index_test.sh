#!/usr/bin/env bash
# Every document of docs/ is reached from its index (docs/README.md), and every link from one
# document to another names a document that is there.
#   docs_index_test.sh <source tree>
set -euo pipefail
docs=$1/docs
status=0
for doc in "$docs"/*.md; do
  name=$(basename "$doc")
  [ "$name" = README.md ] && continue
  if ! grep -qF "]($name)" "$docs/README.md"; then
    echo "docs_index_test: docs/README.md does not link $name" >&2
    status=1
  fi
done
for doc in "$docs"/*.md; do
  for target in $(grep -o '](\([^)#]*\.md\)' "$doc" | sed 's/^](//' | sort -u); do
    case $target in
      /* | *://*) continue ;;
    esac
    if [ ! -f "$docs/$target" ]; then
      echo "docs_index_test: docs/$(basename "$doc") links $target, which is not there" >&2
      status=1
    fi
  done
done
exit $status
