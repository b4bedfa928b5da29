#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while, a few at a time, each with a corpus of its
# own (which starts from the target's seeds, corpus/<target>/ here, and collects what reaches
# new code) and its log beside it; prints one line per target and fails when any target found a
# fault.
#   run_all.sh <fuzz build dir> [seconds per target, 60] [targets at a time, 3] [work dir]
set -euo pipefail
build=$1
seconds=${2:-60}
jobs=${3:-3}
work=${4:-$(mktemp -d "${TMPDIR:-/tmp}/qlfuzz.XXXXXX")}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
# Absolute: a target may change its working directory (vob_resolve_fuzz does).
work=$(cd "$work" && pwd)

# Targets whose inputs make the code under test print: the output they close (libFuzzer keeps
# its own and the sanitizers' reports).
declare -A close_fd=([msgcat_fuzz]=2 [shmem_fuzz]=1 [charset_fuzz]=2 [eventlog_fuzz]=2
                     [imsg_prompt_fuzz]=2 [sched_fuzz]=3 [rgy_fuzz]=3 [conf_fuzz]=2
                     [qlfs_fuzz]=2 [db_server_fuzz]=2 [vob_val_fuzz]=2 [attype_vinfo_fuzz]=2
                     [type_template_fuzz]=2)

# Every target of the list, those of a condition (indented) included.
targets=$(sed -n 's/^ *ql_fuzz(\([a-z0-9_]*\).*/\1/p' "$here/CMakeLists.txt")
for t in $targets; do
  echo "$t ${close_fd[$t]:-0}"
done | xargs -P "$jobs" -L 1 bash -c '
  t=$0 mask=$1 build='"'$build'"' work='"'$work'"' seconds='"'$seconds'"' here='"'$here'"'
  mkdir -p "$work/$t/corpus"
  # New inputs go to the first directory only; the seeds are read.
  if "$build/bench/fuzz/$t" -max_total_time="$seconds" -close_fd_mask="$mask" \
       -artifact_prefix="$work/$t/" "$work/$t/corpus" "$here/corpus/$t" \
       >"$work/$t/log" 2>&1; then
    echo "$t: clean ($(sed -n "s/^Done \([0-9]*\) runs.*/\1/p" "$work/$t/log") runs)"
  else
    echo "$t: FAULT, see $work/$t/log"
  fi' | sort | tee "$work/summary"
! grep -q FAULT "$work/summary"
