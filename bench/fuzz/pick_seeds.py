#!/usr/bin/env python3
"""Picks a few seeds per fuzz target from the corpora of a fuzzing run.

  pick_seeds.py <fuzz build dir> <work dir of run_all.sh> [seeds per target, 6] [target...]

For each target, libFuzzer's merge measures the features (coverage) of every input of the run's
corpus (<work>/<target>/corpus) and of the seeds already in corpus/<target>/ here; the seeds
already there are kept (inputs that once found a fault among them) and the run's inputs that
add the most features to them are copied beside them, one at a time, smaller ones first among
equals, until the count is reached or nothing adds features.  The new seeds are named by the
SHA-1 of their bytes, as libFuzzer names its inputs.  Inputs larger than 4 KiB are left out:
seeds stay small.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

MAX_SIZE = 4096


def features(build, target, dirs):
    """{path: set of features} of every file of dirs, through a merge's control file."""
    with tempfile.TemporaryDirectory() as tmp:
        control = os.path.join(tmp, "control")
        out = os.path.join(tmp, "out")
        os.mkdir(out)
        subprocess.run([os.path.join(build, "bench", "fuzz", target), "-merge=1",
                        "-merge_control_file=" + control, out] + dirs,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        with open(control) as f:
            lines = f.read().splitlines()
    count = int(lines[0])
    paths = lines[2:2 + count]
    found = {}
    for line in lines[2 + count:]:
        words = line.split()
        if words and words[0] == "FT":
            found[paths[int(words[1])]] = set(int(w) for w in words[2:])
    return found


def pick(build, work, per_target, target, here):
    seeds_dir = os.path.join(here, "corpus", target)
    run_dir = os.path.join(work, target, "corpus")
    os.makedirs(seeds_dir, exist_ok=True)
    if not os.path.isdir(run_dir):
        return f"{target}: no corpus in {work}"
    found = features(build, target, [seeds_dir, run_dir])
    kept = [p for p in found if os.path.dirname(p) == seeds_dir]
    have = set().union(*(found[p] for p in kept)) if kept else set()
    candidates = [p for p in found if os.path.dirname(p) == run_dir and
                  os.path.getsize(p) <= MAX_SIZE]
    chosen = []
    while len(kept) + len(chosen) < per_target and candidates:
        best = max(candidates, key=lambda p: (len(found[p] - have), -os.path.getsize(p)))
        if not found[best] - have:
            break
        have |= found[best]
        chosen.append(best)
        candidates.remove(best)
    for p in chosen:
        with open(p, "rb") as f:
            name = hashlib.sha1(f.read()).hexdigest()
        shutil.copyfile(p, os.path.join(seeds_dir, name))
    return f"{target}: {len(kept)} kept, {len(chosen)} added, {len(have)} features"


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    # Absolute: a target may change its working directory.
    build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    per_target = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    here = os.path.dirname(os.path.abspath(__file__))
    targets = sys.argv[4:] or sorted(os.listdir(work))
    for target in targets:
        if os.path.isdir(os.path.join(work, target)):
            print(pick(build, work, per_target, target, here))
    return 0


if __name__ == "__main__":
    sys.exit(main())
