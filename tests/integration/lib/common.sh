# Shared by the integration scripts (sourced): pass/fail counting and pvq-invoke shorthands.
# INVOKE must name pvq-invoke.
passed=0
failed=0

check() {  # name, expected, actual
  if [[ "$2" == "$3" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s\n  want: %s\n  got:  %s\n' "$1" "$2" "$3"
  fi
}
ok() { "$INVOKE" "$@" 2>&1; }
err() { "$INVOKE" "$@" 2>&1 >/dev/null; }
# Evaluates a Python expression over the JSON on standard input (bound to v) and prints it as JSON.
field() { python3 -c "import json,sys; v=json.load(sys.stdin); print(json.dumps(eval(sys.argv[1]), ensure_ascii=False))" "$1"; }
finish() {
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
}
