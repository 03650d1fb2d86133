#!/usr/bin/env bash
# Formats the tracked sources: clang-format for the C++ (src/, tests/, bench/), Prettier for the
# page and the node scripts (web/, bench/, tests/).
#   format.sh           rewrites every file that is not formatted
#   format.sh --check   changes nothing; lists the files that are not formatted, runs ESLint over
#                       web/, and fails when either finds something
set -euo pipefail

CHECK=0
case "${1:-}" in
  --check) CHECK=1 ;;
  "") ;;
  *) echo "usage: format.sh [--check]" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
CLANG_FORMAT="${CLANG_FORMAT:-clang-format}"
JOBS="${JOBS:-4}"

for tool in "$CLANG_FORMAT" node; do
  command -v "$tool" >/dev/null || { echo "format.sh: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x web/node_modules/.bin/prettier ] || { echo "format.sh: web/node_modules is missing (cd web && npm ci)" >&2; exit 1; }

cxx_files() { git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp'; }
# Paths relative to web/, where Prettier and its plugins are installed.
web_files() {
  git -C "$root" ls-files -z -- 'web/*.ts' 'web/*.vue' 'web/*.mjs' 'web/*.js' 'web/*.css' 'web/*.html' \
    'bench/*.mjs' 'bench/*.js' 'bench/*.ts' 'tests/*.mjs' | sed -z 's|^web/||; t; s|^|../|'
}

failed=0
if [ "$CHECK" -eq 0 ]; then
  cxx_files | xargs -0 -r -P "$JOBS" -n 20 "$CLANG_FORMAT" -i --style=file
  (cd web && mapfile -d '' files < <(web_files) && node_modules/.bin/prettier --write --log-level warn "${files[@]}")
  exit 0
fi

# Each check lists the files it finds unformatted, one a line.
listed() {
  [ -n "$2" ] || return 0
  echo "not formatted ($1):"
  sed 's/^/  /' <<<"$2"
  failed=1
}
listed clang-format "$(cxx_files | xargs -0 -r -P "$JOBS" -I{} sh -c '"$1" --style=file "$2" | cmp -s - "$2" || echo "$2"' _ "$CLANG_FORMAT" {} | sort)"
# Prettier exits 1 when it lists files and 2 when it cannot read one.
rc=0
web_unformatted="$(cd web && mapfile -d '' files < <(web_files) && node_modules/.bin/prettier --list-different "${files[@]}")" || rc=$?
if [ "$rc" -gt 1 ]; then echo "prettier failed ($rc)"; failed=1; fi
listed prettier "$(sed 's|^\.\./||; t; s|^|web/|' <<<"$web_unformatted" | grep -v '^web/$' || true)"
if ! (cd web && node_modules/.bin/eslint --max-warnings 0 .); then
  echo "eslint found problems"
  failed=1
fi
if [ "$failed" -eq 0 ]; then echo "format check: clean"; else echo "bash scripts/format.sh rewrites the files listed above"; fi
exit "$failed"
