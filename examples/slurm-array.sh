#!/bin/sh
# SPDX-License-Identifier: MIT
# parcelwright-batch as a Slurm array job: 8 tasks, each zipping its part of /shared/data into
# /shared/out, with a report per part in /shared/reports. Any array works (1-8, 0-7, 1-15:2):
# --shard auto counts from its first index by its step.
#
#   mkdir -p /shared/reports /shared/out
#   sbatch --wait examples/slurm-array.sh
#   parcelwright-batch --summary /shared/reports
#
# A task that ended with 75 (a full disk, the share away) may simply run again: requeue it,
# which keeps its index and the array's count (scontrol requeue JOBID_3), or submit the whole
# array again, whose finished parts find their archives up to date. An array of its own for one
# index (--array=3) would be part 1 of 1.
#SBATCH --job-name=zip-each
#SBATCH --array=1-8
#SBATCH --cpus-per-task=4
#SBATCH --output=zip-each-%A-%a.log
exec parcelwright-batch -q -j "${SLURM_CPUS_PER_TASK:-4}" --shard auto \
    --report /shared/reports/ -o /shared/out /shared/data
