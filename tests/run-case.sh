#!/usr/bin/env bash
# Runs a command once, wired up the way a user or a shell script might run
# bitdemo, and checks its exit status, standard output and standard error
# byte for byte.  Exits 0 when all three are as expected and 1 when not.
set -u

usage() {
  cat >&2 <<'USAGE'
usage: run-case.sh [option...] -- command [argument...]
  --stdin MODE     null (default), closed, data, endless, open-pipe
  --stdout MODE    file (default), pipe, terminal, full, closed,
                   read-only, broken-pipe, broken-pipe-ignored
  --stderr MODE    file (default), closed
  --env MODE       inherit (default), empty, foreign
  --status N       expected exit status, or SIGPIPE for death by that
                   signal (default 0)
  --stdout-is S    expected standard output, in printf %b escapes
                   (default: nothing)
  --stderr-is S    expected standard error, in printf %b escapes
                   (default: nothing)
  --timeout SECS   how long the command may run before it counts as
                   waiting for input (default 20)
  --script PATH    the script(1) that gives a terminal (default: script,
                   from PATH)
USAGE
  exit 2
}

stdin=null stdout=file stderr=file env=inherit
want_status=0 want_out='' want_err='' limit=20 script=script
while [ $# -gt 0 ]; do
  case $1 in
    --stdin) stdin=$2 ;;
    --stdout) stdout=$2 ;;
    --stderr) stderr=$2 ;;
    --env) env=$2 ;;
    --status) want_status=$2 ;;
    --stdout-is) want_out=$2 ;;
    --stderr-is) want_err=$2 ;;
    --timeout) limit=$2 ;;
    --script) script=$2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
  [ $# -ge 2 ] || usage
  shift 2
done
[ $# -gt 0 ] || usage

work=$(mktemp -d) || exit 1
feeder=''
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  [ -z "$feeder" ] || kill "$feeder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# env(1) sets both the environment and the SIGPIPE disposition, so that the
# case does not depend on what the caller of this script inherited.
env_args=()
case $env in
  inherit) ;;
  empty) env_args+=(-i) ;;
  foreign) env_args+=(LC_ALL=tr_TR.UTF-8 LANG=de_DE.UTF-8 POSIXLY_CORRECT=1
                      TZ=Pacific/Kiritimati TERM=dumb COLUMNS=3 LINES=1) ;;
  *) usage ;;
esac
case $stdout in
  broken-pipe-ignored) env_args+=(--ignore-signal=PIPE) ;;
  *) env_args+=(--default-signal=PIPE) ;;
esac

case $stdin in
  null | closed) ;;
  data) printf '%s\n' 1f05 31a1 '%x %n %s' >"$work/input" ;;
  endless) exec {feed}< <(exec yes); feeder=$! ;;
  open-pipe) exec {feed}< <(exec sleep 3600); feeder=$! ;;
  *) usage ;;
esac

if [ "$stdout" = broken-pipe ] || [ "$stdout" = broken-pipe-ignored ]; then
  # A pipe with no reader left, made without a race: open the FIFO for
  # reading and writing so that neither open blocks, open a write end, then
  # drop the only read end.
  mkfifo "$work/fifo" || exit 1
  # shellcheck disable=SC2094  # both ends of one FIFO, on purpose
  exec {fifo_rw}<>"$work/fifo" {broken}>"$work/fifo" {fifo_rw}<&-
fi

# With standard output a terminal, script(1) gives the command a pseudo-
# terminal of its own and copies what it writes there to the file.  stty
# -onlcr keeps the terminal from turning each line feed into a carriage
# return and a line feed, so the file holds the bytes the command wrote.
# Standard error is redirected inside, past the terminal.
in_terminal() {
  local command
  command=$(printf '%q ' "$@")
  SHELL=$BASH "$script" --quiet --return --command \
    "stty -onlcr && exec 2>$(printf '%q' "$work/stderr") $command" /dev/null
}

launch() {
  (
    case $stdin in
      null) exec </dev/null ;;
      closed) exec <&- ;;
      data) exec <"$work/input" ;;
      endless | open-pipe) exec <&"$feed" {feed}<&- ;;
    esac
    case $stdout in
      file | terminal) exec >"$work/stdout" ;;
      pipe) ;;
      full) exec >/dev/full ;;
      closed) exec >&- ;;
      read-only) : >"$work/stdout"; exec 1<"$work/stdout" ;;
      broken-pipe | broken-pipe-ignored) exec >&"$broken" {broken}>&- ;;
      *) usage ;;
    esac
    if [ "$stdout" = terminal ]; then
      [ "$stderr" = file ] || usage
      in_terminal timeout -k 5 "$limit" env "${env_args[@]}" "$@"
      exit
    fi
    case $stderr in
      file) exec 2>"$work/stderr" ;;
      closed) exec 2>&- ;;
      *) usage ;;
    esac
    exec timeout -k 5 "$limit" env "${env_args[@]}" "$@"
  )
}

if [ "$stdout" = pipe ]; then
  launch "$@" | cat >"$work/stdout"
  status=${PIPESTATUS[0]}
else
  launch "$@"
  status=$?
fi

failed=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failed=1
}

# Shows a file for a reader to compare: its size, then each line with its
# end marked by $ and any character that does not print escaped.
dump() {
  printf '%s, %d bytes:\n' "$1" "$(wc -c <"$2")"
  sed -n l "$2"
}

case $want_status in
  SIGPIPE) want_status=$((128 + $(kill -l PIPE))) ;;
esac
if [ "$status" -eq 124 ]; then
  fail "still running after ${limit}s: it must not wait for input"
elif [ "$status" -ne "$want_status" ]; then
  fail "exit status $status, expected $want_status"
fi

if [ "$stdout" = file ] || [ "$stdout" = pipe ] || [ "$stdout" = terminal ]; then
  printf '%b' "$want_out" >"$work/want-stdout"
  if ! cmp -s "$work/want-stdout" "$work/stdout"; then
    fail "standard output differs"
    dump expected "$work/want-stdout"
    dump actual "$work/stdout"
  fi
fi

if [ "$stderr" = file ]; then
  printf '%b' "$want_err" >"$work/want-stderr"
  if ! cmp -s "$work/want-stderr" "$work/stderr"; then
    fail "standard error differs"
    dump expected "$work/want-stderr"
    dump actual "$work/stderr"
  fi
fi

exit "$failed"
