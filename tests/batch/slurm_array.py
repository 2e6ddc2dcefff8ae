#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""parcelwright-batch as a real Slurm array job, one task killed and run again.

usage: slurm_array.py BATCH BYTES_SURVIVE WRITE_FAULTS

On a one-node Slurm of its own (slurm_local.py), an array of 4 tasks of
`parcelwright-batch --shard auto --move --keep-tree` zips a tree of 2,000 files whose folders
share their names.
One task is killed with SIGKILL once part of its archives stand, and requeued; then the summary
of the parts' reports must say all is done, and every byte of the tree must be in an archive or
still in place. Exits 77 (skipped) only where Slurm's daemons cannot run.
"""
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import slurm_local  # noqa: E402

TASKS = 4
HELD = 2            # the array index that is killed mid-run
HOLD_AFTER = 150    # its writes into the output before it stands still
SEEN_BEFORE_KILL = 20
WAIT_SECONDS = 120

JOB = r'''#!/bin/bash
# The first run of the held task stands still after some archives, until it is killed.
if [ "$SLURM_ARRAY_TASK_ID" = "$PW_HELD" ] && mkdir "$PW_WORK/held-once" 2>/dev/null; then
    export LD_PRELOAD="$PW_WRITE_FAULTS" PW_WRITES_BELOW="$PW_WORK/out"
    export PW_HOLD_WRITES_AFTER="$PW_HOLD_AFTER"
    # A sanitizer's runtime wants to come first; here the test's library does.
    export ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0"
fi
# Two workers on the task's one CPU: --move waits on its flushes more than it computes.
exec "$PW_BATCH" -q -j2 --shard auto --move --keep-tree \
    --report "$PW_WORK/reports/" -o "$PW_WORK/out" "$PW_WORK/data"
'''


STARTED = time.monotonic()


def say(message):
    print(f'{time.monotonic() - STARTED:6.1f} s  {message}', flush=True)


def fail(message):
    print(f'FAIL: {message}', file=sys.stderr)
    sys.exit(1)


def make_tree(data):
    """40 folders holding the same 50 names: --keep-tree gives each its own archive. Every tenth
    name has a namesake in its folder (n00.txt and n00.csv, both n00.ZIP), of which --move keeps
    one, whatever the number of runs."""
    rng = random.Random(35)
    count = 0
    for folder in range(40):
        path = os.path.join(data, f'd{folder:02}')
        os.makedirs(path)
        for stem in range(50):
            extension = 'txt' if stem % 2 == 0 else 'doc'
            words = ' '.join(rng.choice(('alpha', 'beta', 'gamma', str(stem)))
                             for _ in range(rng.randrange(10, 400)))
            extensions = [extension, 'csv'] if stem % 10 == 0 else [extension]
            for name in extensions:
                with open(os.path.join(path, f'n{stem:02}.{name}'), 'w') as out:
                    out.write(words + rng.randbytes(8).hex())
                count += 1
    return count


def archives_of_part(batch, work, part):
    """The archives the part's dry run names, relative to the output folder."""
    listed = subprocess.run([batch, '-n', '--shard', f'{part}/{TASKS}', '--keep-tree', '-o',
                             os.path.join(work, 'out'), os.path.join(work, 'data')],
                            capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if listed.returncode != 0:
        fail(f'dry run of part {part}: exit {listed.returncode}\n{listed.stderr}')
    archives = set()
    for line in listed.stdout.splitlines():
        if ' -> ' in line:
            archives.add(line.split(' -> ', 1)[1].split('  [', 1)[0])
    return archives


def job_state(cluster, task):
    fields = dict(item.split('=', 1) for item in
                  cluster.run('scontrol', '-o', 'show', 'job', task).split() if '=' in item)
    return fields.get('JobState'), fields.get('ExitCode')


def wait_until(what, ready, cluster):
    deadline = time.monotonic() + WAIT_SECONDS
    while not ready():
        if time.monotonic() > deadline:
            fail(f'{what}: not within {WAIT_SECONDS} seconds\n{cluster.run("squeue", check=False)}'
                 f'{cluster.log("slurmctld.log")}')
        time.sleep(0.2)


def array_done(cluster, job):
    return not cluster.run('squeue', '-h', '-j', job, check=False).strip()


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    batch, bytes_survive, write_faults = (os.path.abspath(a) for a in argv[1:])
    with tempfile.TemporaryDirectory(prefix='pw-slurm-') as temporary:
        temporary = os.path.realpath(temporary)
        work = os.path.join(temporary, 'work')
        for sub in ('data', 'out', 'reports', 'logs'):
            os.makedirs(os.path.join(work, sub))
        files = make_tree(os.path.join(work, 'data'))
        state = os.path.join(temporary, 'bytes.json')
        subprocess.run([sys.executable, bytes_survive, 'snapshot', work, state], check=True)
        held_archives = archives_of_part(batch, work, HELD + 1)
        if len(held_archives) < 2 * SEEN_BEFORE_KILL:
            fail(f'part {HELD + 1} has only {len(held_archives)} archives')
        try:
            with slurm_local.LocalSlurm(os.path.join(temporary, 'slurm')) as cluster:
                run(cluster, batch, bytes_survive, write_faults, work, state, held_archives,
                    files)
        except slurm_local.Unavailable as why:
            print(f'SKIP: no local Slurm: {why}')
            return slurm_local.SKIP_STATUS
    return 0


def run(cluster, batch, bytes_survive, write_faults, work, state, held_archives, files):
    script = os.path.join(work, 'logs', 'job.sh')
    with open(script, 'w') as out:
        out.write(JOB)
    cluster.env.update(PW_BATCH=batch, PW_WORK=work, PW_HELD=str(HELD),
                       PW_HOLD_AFTER=str(HOLD_AFTER), PW_WRITE_FAULTS=write_faults)
    say('cluster up')
    started = time.monotonic()
    job = cluster.run('sbatch', '--parsable', f'--array=0-{TASKS - 1}', '--cpus-per-task=1',
                      f'--output={work}/logs/%A_%a.log', script).strip().split(';')[0]
    held = f'{job}_{HELD}'
    out = os.path.join(work, 'out')

    def held_written():
        state_now, _ = job_state(cluster, held)
        if state_now not in ('PENDING', 'RUNNING'):
            fail(f'task {held} ended ({state_now}) before it was killed')
        return sum(os.path.exists(os.path.join(out, a)) for a in held_archives) >= SEEN_BEFORE_KILL

    say(f'array {job} submitted')
    wait_until(f'{SEEN_BEFORE_KILL} archives of task {held}', held_written, cluster)
    say(f'task {held} under way: killed')
    cluster.run('scancel', '--batch', '--signal=KILL', held)
    wait_until(f'array {job} ended', lambda: array_done(cluster, job), cluster)
    for task in range(TASKS):
        expected = (('FAILED', '0:9'),) if task == HELD else (('COMPLETED', '0:0'),)
        if job_state(cluster, f'{job}_{task}') not in expected:
            fail(f'task {job}_{task}: {job_state(cluster, f"{job}_{task}")}, not {expected[0]}')
    written_before = sum(os.path.exists(os.path.join(out, a)) for a in held_archives)
    if written_before >= len(held_archives):
        fail('the killed task had written all its archives')

    summary = subprocess.run([batch, '--summary', os.path.join(work, 'reports')],
                             capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if summary.returncode == 0:
        fail(f'the summary of a killed part says done:\n{summary.stdout}')

    say('array ended; requeued')
    cluster.run('scontrol', 'requeue', held)
    # A requeued job waits two minutes before it may start again, unless told otherwise.
    cluster.run('scontrol', 'update', f'JobId={held}', 'StartTime=now')
    wait_until(f'task {held} requeued and ended', lambda: array_done(cluster, job), cluster)
    if job_state(cluster, held) != ('COMPLETED', '0:0'):
        fail(f'requeued task {held}: {job_state(cluster, held)}\n'
             f'{open(os.path.join(work, "logs", f"{job}_{HELD}.log")).read()}')
    elapsed = time.monotonic() - started
    say('requeued task ended')

    summary = subprocess.run([batch, '--summary', os.path.join(work, 'reports')],
                             capture_output=True, text=True, stdin=subprocess.DEVNULL)
    print(summary.stdout + summary.stderr, end='')
    if summary.returncode != 0 or f'{TASKS} of {TASKS} parts reported' not in summary.stdout:
        fail(f'summary: exit {summary.returncode}')
    subprocess.run([sys.executable, bytes_survive, 'check', work, state], check=True)
    leftovers = [name for _, _, names in os.walk(out) for name in names if name.startswith('.')]
    if leftovers:
        fail(f'left in the output: {leftovers}')
    print(f'{files} files, {TASKS} tasks, task {HELD} killed after {written_before} of '
          f'{len(held_archives)} archives and requeued: {elapsed:.1f} s')


if __name__ == '__main__':
    sys.exit(main(sys.argv))
