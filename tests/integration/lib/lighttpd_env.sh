# shellcheck shell=bash
# lighttpd as lib/lighttpd.sh starts it, with extra operator settings for the CGI.
# Source this file after lib/lighttpd.sh, then:
#
#   lighttpd_start_env PORT DEBUG NAME=value...
#       renders DIR/run/lighttpd.conf like lighttpd_start, adds each NAME=value to the
#       CGI's environment (setenv.add-environment +=), starts lighttpd in the foreground
#       in the background and waits for the port; sets LIGHTTPD_PID and LIGHTTPD_URL,
#       so lighttpd_stop stops it. lighttpd's standard error, which the CGIs inherit
#       for theirs, goes to DIR/run/lighttpd-stderr.log (LIGHTTPD_STDERR).
#   lighttpd_up_env NAME=value...
#       lighttpd_start_env on a free port (PORT), with SITESEARCH_DEBUG=0; tries three
#       ports before it fails.

lighttpd_start_env() {
  local port=$1 debug=$2 pair entries=
  shift 2
  local conf=$DEPLOY_DIR/run/lighttpd.conf
  deploy_config lighttpd.conf "$conf" PORT="$port" SITESEARCH_DEBUG="$debug" || return 1
  for pair in "$@"; do
    entries+="  \"${pair%%=*}\" => \"${pair#*=}\","$'\n'
  done
  [ -n "$entries" ] && printf 'setenv.add-environment += (\n%s)\n' "$entries" >>"$conf"
  lighttpd -tt -f "$conf" >/dev/null || return 1
  LIGHTTPD_URL="http://127.0.0.1:$port"
  LIGHTTPD_STDERR=$DEPLOY_DIR/run/lighttpd-stderr.log
  : >"$LIGHTTPD_STDERR"
  # sh replaces itself with lighttpd, so SERVER_PID is lighttpd's.
  start_server "$port" "$DEPLOY_DIR/run/lighttpd-error.log" \
    sh -c 'exec lighttpd -D -f "$1" 2>>"$2"' sh "$conf" "$LIGHTTPD_STDERR" || {
    LIGHTTPD_PID=$SERVER_PID
    cat "$LIGHTTPD_STDERR" >&2
    return 1
  }
  LIGHTTPD_PID=$SERVER_PID
}

lighttpd_up_env() {
  local attempt
  for attempt in 1 2 3; do
    PORT=$(free_port) || return 1
    lighttpd_start_env "$PORT" 0 "$@" && return 0
    lighttpd_stop
  done
  return 1
}
