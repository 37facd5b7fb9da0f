#!/bin/sh
# Reads a large image tree with several lexiren processes, one per top-level
# folder (a shard), on this machine or others (GNU parallel), and puts the
# merged texts back together in the order a single run would give.
#
# usage: scripts/shard.sh CODE IMAGE_DIR OUTPUT_DIR [GNU parallel options...]
#   e.g. scripts/shard.sh 123456 scans out -j 2
#        scripts/shard.sh 123456 scans out -S 2/host1,2/host2 --workdir ...
# lexiren must be on PATH (on every host). Each shard's documents land in
# OUTPUT_DIR/<folder>/, its merged text in OUTPUT_DIR/<folder>/merged_output.txt,
# and all of them, in code-point order of the folder names, in
# OUTPUT_DIR/merged_output.txt. Images directly in IMAGE_DIR, outside any
# folder, are not read: move them into one. On other hosts the tree and
# OUTPUT_DIR must be at the same paths (a shared file system).
set -eu
LEXIREN_CODE=$1 SHARD_OUT=$3
images=$2
shift 3
export LEXIREN_CODE SHARD_OUT
mkdir -p "$SHARD_OUT"
# The code and the output directory travel in the environment, never in a
# command line that other users could read, and folder names are quoted by
# parallel, so no name in the tree can change the commands.
# Sorted with their slash, as lexiren compares whole paths (a-b/ before a/).
find "$images" -mindepth 1 -maxdepth 1 -type d -printf '%p/\0' | LC_ALL=C sort -z | sed -z 's|/$||' |
  parallel --will-cite -0 --env LEXIREN_CODE --env SHARD_OUT "$@" \
    'mkdir -p "$SHARD_OUT"/{/} && lexiren --code "$LEXIREN_CODE" --img-dir {} --output-dir "$SHARD_OUT"/{/} --merge'
find "$SHARD_OUT" -mindepth 1 -maxdepth 1 -type d -printf '%p/\0' | LC_ALL=C sort -z |
  sed -z 's|$|merged_output.txt|' |
  xargs -0 -r cat > "$SHARD_OUT/.merged_output.txt.partial"
mv "$SHARD_OUT/.merged_output.txt.partial" "$SHARD_OUT/merged_output.txt"
