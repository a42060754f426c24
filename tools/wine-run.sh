#!/bin/sh
# wine-run.sh PREFIX [PROGRAM [ARGS...]] — runs a Windows program under Wine
# in the Wine prefix PREFIX, with Wine's own messages off.
# wine-run.sh PREFIX            only starts the prefix's server and services
# wine-run.sh PREFIX --stop     stops them and everything running in PREFIX
#
# Wine's service processes inherit the output of the Wine process that
# starts them and outlive it, so a caller that captures that output (CTest,
# a CI log, $(...)) would wait for ever. So the first run starts the server
# and the services here, detached, with all output redirected; the server
# stays until --stop, since the services keep it busy.
set -e
prefix=$(realpath -m "$1")  # Wine wants an absolute path
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
# Wine maps Unix file names, and the text of the console, through the
# locale's character set. A bare system sets no locale, and in "C" a name
# outside ASCII maps to nothing, so without a UTF-8 locale of the caller's
# this one is taken. A locale the caller chose for a run is kept.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
  *[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8*) ;;
  *) [ -n "${LC_ALL:-}" ] || export LC_ALL=C.UTF-8 ;;
esac

if [ "${1:-}" = "--stop" ]; then
  wineserver -k </dev/null >/dev/null 2>&1 || true
  exit 0
fi

mkdir -p "$prefix"
(
  flock 9
  # Exits at once with a non-zero code when a server already runs here. The
  # delay must be attached (-p30): with "-p 30" the server stays for ever.
  # The lock's descriptor is closed for the server and the services, which
  # would otherwise hold the lock for as long as they live.
  if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
    wineboot -u </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"

[ $# -eq 0 ] && exit 0
# Under heavy parallel load Wine's own loader has been seen to die by
# SIGSEGV while a program exits, after the program itself had finished and
# reported success. A program that crashes is reported by Wine as an exit
# code, never as a signal, so only a death by SIGSEGV is run once more.
set +e
wine "$@"
status=$?
if [ "$status" -eq 139 ]; then
  echo "wine-run.sh: wine died by SIGSEGV; running the program once more" >&2
  wine "$@"
  status=$?
fi
exit "$status"
