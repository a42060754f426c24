#!/usr/bin/env bash
# relative-paths.sh SOURCE BUILD COMMAND... — runs a compile or link
# command of the release build with every path into the source or the
# build tree made relative to where it runs, the source tree reached
# through BUILD/.source. Clang writes its command line into the CodeView
# of each object and lld its own into the PDB, prefix maps or not; with
# relative paths two builds of one commit in two directories write the
# same bytes, and the PDBs' signatures, which lld hashes from them, agree.
set -euo pipefail
source_dir=$1 build_dir=$2
shift 2
to_build=$(realpath --relative-to="$PWD" "$build_dir")
to_source=$to_build/.source

relative() {
  local arg=$1 from to
  # The build tree first: it may lie inside the source tree.
  for pair in "$build_dir:$to_build" "$source_dir:$to_source"; do
    from=${pair%%:*} to=${pair#*:}
    arg=${arg//"$from/"/"$to/"}
    arg=${arg//"$from="/"$to="}
    [[ $arg == *"$from" ]] && arg=${arg%"$from"}$to
  done
  printf '%s' "$arg"
}

args=()
for arg in "$@"; do args+=("$(relative "$arg")"); done
exec "${args[@]}"
