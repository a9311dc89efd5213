#!/bin/bash
# One task of a Slurm job array collecting one block of a database:
#
#   sbatch --array=0-7 scripts/slurm-collect.sh DB OUTDIR
#
# Task k of an array of N tasks collects block k of N (--shard k/N) in
# OUTDIR/shard-NNNN, which gets the block's relationfile.tmp and part.asl.
# Merge them in shard order once every task has ended (see README).
#SBATCH --job-name=vantrel-collect
#SBATCH --cpus-per-task=4
#SBATCH --output=vantrel-collect-%A_%a.out
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: sbatch --array=0-(N-1) $0 DB OUTDIR" >&2
    exit 2
fi
: "${SLURM_ARRAY_TASK_ID:?not a task of a job array: submit with sbatch --array=0-(N-1)}"
: "${SLURM_ARRAY_TASK_COUNT:?not a task of a job array: submit with sbatch --array=0-(N-1)}"

# Block numbers count from the array's first index, so --array=1-8 works too;
# an array with gaps or steps would leave blocks uncollected.
first=${SLURM_ARRAY_TASK_MIN:-0}
max=${SLURM_ARRAY_TASK_MAX:-$((first + SLURM_ARRAY_TASK_COUNT - 1))}
if [ $((max - first + 1)) -ne "$SLURM_ARRAY_TASK_COUNT" ]; then
    echo "the array's indexes must be contiguous (such as --array=0-7)" >&2
    exit 2
fi
block=$((SLURM_ARRAY_TASK_ID - first))
count=$SLURM_ARRAY_TASK_COUNT

db=$(realpath "$1")
shard_dir=$2/$(printf 'shard-%04d' "$block")
mkdir -p "$shard_dir"
cd "$shard_dir"
exec "${VANTREL_CLI:-vantrel-cli}" collect "$db" --shard "$block/$count" \
    --threads "${SLURM_CPUS_PER_TASK:-1}" -o part.asl
