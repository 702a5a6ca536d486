# shellcheck shell=bash
# Shared helpers of the documentation tests: Debian packages on demand, a server on a free
# loopback port, and a reader that flattens the project's YAML into one line per value.
# Sourced by the scripts beside it; every wait is bounded.

# need_debs PACKAGE...: installs the Debian packages that are missing.
need_debs() {
  "$(dirname "${BASH_SOURCE[0]}")/../../packaging/need-debs" "$@"
}

# listening_port PID: the TCP port on which process PID listens, from its sockets in /proc.
listening_port() {
  local inodes=() link
  for link in /proc/"$1"/fd/*; do
    link=$(readlink "$link" 2>/dev/null) || continue
    [[ $link == socket:\[*\] ]] && inodes+=("${link:8:-1}")
  done
  ((${#inodes[@]})) || return 1
  local hex
  hex=$(awk -v list="${inodes[*]}" '
    BEGIN { n = split(list, a, " "); for (i = 1; i <= n; i++) want[a[i]] = 1 }
    FNR > 1 && $4 == "0A" && ($10 in want) { split($2, p, ":"); print p[2]; exit }
  ' /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  [[ -n $hex ]] || return 1
  echo $((16#$hex))
}

# start_server BINARY LOG: starts BINARY on a port that the system chooses (no race for a free
# port) with its output in LOG, and waits up to 10 s until it listens. Sets SERVER_PID, SERVER_LOG
# and SERVER_PORT. A binary for another machine runs under CALENDAR_SERVER_EMULATOR when set
# (qemu's user mode, whose process is the program's: the same id, sockets and signals).
start_server() {
  SERVER_LOG=$2
  local emulator=()
  [[ -z ${CALENDAR_SERVER_EMULATOR:-} ]] || emulator=("$CALENDAR_SERVER_EMULATOR")
  "${emulator[@]}" "$1" -port 0 >"$2" 2>&1 </dev/null &
  SERVER_PID=$!
  local i
  for ((i = 0; i < 200; i++)); do
    if SERVER_PORT=$(listening_port "$SERVER_PID"); then
      return 0
    fi
    if ! kill -0 "$SERVER_PID" 2>/dev/null; then
      echo "the server ended before listening:" >&2
      cat "$2" >&2
      SERVER_PID=
      return 1
    fi
    sleep 0.05
  done
  echo "the server did not listen within 10 s" >&2
  return 1
}

# stop_server: SIGTERM, up to 5 s for the graceful stop, then SIGKILL. Fails, with the server's
# output, unless the server ended by itself with status 0.
stop_server() {
  [[ -n ${SERVER_PID:-} ]] || return 0
  local pid=$SERVER_PID i status=0
  SERVER_PID=
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || status=$?
  ((status == 0)) && return 0
  echo "the server ended with status $status after SIGTERM; its output:" >&2
  cat "$SERVER_LOG" >&2
  return 1
}

# yaml_flatten FILE: one line per scalar of a block-style YAML file: the keys from the root
# joined by "|" (list items as #0, #1, ...), a tab, and the scalar as written (flow collections
# and quoted texts included, undecoded). Block scalars (| and >) print nothing. This is the subset
# of YAML that the project's documents use, not a general reader.
yaml_flatten() {
  awk '
    function indent(s) { match(s, /^ */); return RLENGTH }
    function path(d,   i, p) { p = ""; for (i = 1; i <= d; i++) p = p key[i] "|"; return p }
    # Splits "KEY: VALUE" / "KEY:" into K and V; false for anything else.
    function split_key(s,   q, end, after, pos) {
      q = substr(s, 1, 1)
      if (q == "\047" || q == "\"") {
        end = index(substr(s, 2), q)
        if (end == 0) return 0
        K = substr(s, 2, end - 1); after = substr(s, end + 2)
      } else if (q == "{" || q == "[") {
        return 0
      } else {
        pos = index(s, ": ")
        if (pos > 0) { K = substr(s, 1, pos - 1); after = substr(s, pos) }
        else if (s ~ /:$/) { K = substr(s, 1, length(s) - 1); after = ":" }
        else return 0
      }
      if (after !~ /^:( |$)/) return 0
      V = after; sub(/^: */, "", V); sub(/ +$/, "", V)
      return 1
    }
    function push(k, ind) { depth++; key[depth] = k; at[depth] = ind }
    function item(ind, text) {
      if (split_key(text)) {
        if (V == "") push(K, ind)
        else if (V ~ /^[|>][-+]?$/) block = ind
        else print path(depth) K "\t" V
      } else {
        print substr(path(depth), 1, length(path(depth)) - 1) "\t" text
      }
    }
    BEGIN { depth = 0; block = -1 }
    {
      line = $0; sub(/\r$/, "", line)
      if (block >= 0) {
        if (line ~ /^ *$/ || indent(line) > block) next
        block = -1
      }
      if (line ~ /^ *(#.*)?$/) next
      ind = indent(line); text = substr(line, ind + 1)
      while (depth > 0 && at[depth] >= ind) depth--
      if (text ~ /^- / || text == "-") {
        p = path(depth)
        push("#" (0 + count[p]++), ind)
        text = substr(text, 3); ind += 2
        if (text == "") next
      }
      item(ind, text)
    }
  ' "$1"
}

# yaml_text RAW: sets TEXT to the text that a flattened scalar stands for. Quoted texts are
# decoded (in double quotes only \n \t \\ \" \/); flow collections and plain texts stay as
# written. Fails on what it doesn't know.
yaml_text() {
  local raw=$1 i c
  TEXT=""
  case $raw in
    \'*\')
      raw=${raw:1:${#raw}-2}
      TEXT=${raw//\'\'/\'}
      ;;
    \"*\")
      raw=${raw:1:${#raw}-2}
      for ((i = 0; i < ${#raw}; i++)); do
        c=${raw:i:1}
        if [[ $c != '\' ]]; then
          TEXT+=$c
          continue
        fi
        i=$((i + 1))
        case ${raw:i:1} in
          n) TEXT+=$'\n' ;;
          t) TEXT+=$'\t' ;;
          \\ | \" | /) TEXT+=${raw:i:1} ;;
          *) echo "unknown escape \\${raw:i:1} in $1" >&2; return 1 ;;
        esac
      done
      ;;
    *) TEXT=$raw ;;
  esac
}
