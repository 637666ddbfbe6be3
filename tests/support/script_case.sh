# Sourced by the tests that run a project script once per case (bash).
# report_case NAME STDOUT_FILE STDERR_FILE [PROBLEM]...: one line for the case, and when it has
# problems the script's output under it; fails then.
report_case() {
  local name=$1 out=$2 err=$3
  shift 3
  if (($#)); then
    echo "FAIL ($name): $*"
    sed 's/^/  stdout: /' "$out"
    sed 's/^/  stderr: /' "$err"
    return 1
  fi
  echo "ok ($name)"
}
