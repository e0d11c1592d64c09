# Runs tests/tools/run-fuzz jobs side by side, one per usable core (each keeps its own time and
# memory limits), and prints each job's lines in the order the jobs were started.
# Sourced: `fuzz_start RUN_FUZZ_ARGS...` for each target, then `fuzz_finish`, which fails if a
# job failed.
_fuzz_pids=() _fuzz_logs=() _fuzz_next=0 _fuzz_failed=0
_fuzz_dir=$(mktemp -d)
trap 'rm -rf "$_fuzz_dir"' EXIT

# Waits for the oldest job not yet waited for and prints its lines.
_fuzz_reap() {
  local i=$_fuzz_next
  wait "${_fuzz_pids[i]}" || _fuzz_failed=1
  cat "${_fuzz_logs[i]}"
  _fuzz_next=$((i + 1))
}

fuzz_start() {
  while ((${#_fuzz_pids[@]} - _fuzz_next >= $(nproc))); do _fuzz_reap; done
  local log=$_fuzz_dir/${#_fuzz_pids[@]}
  tests/tools/run-fuzz "$@" >"$log" 2>&1 &
  _fuzz_pids+=("$!")
  _fuzz_logs+=("$log")
}

fuzz_finish() {
  while ((_fuzz_next < ${#_fuzz_pids[@]})); do _fuzz_reap; done
  return "$_fuzz_failed"
}
