# Lays out a sitesearch deployment in a folder, for the servers the tests and the demo
# start. Source this file; it defines:
#
#   deploy_layout DIR BIN
#       DIR/site     the sample site, its search form pointing at DIR/site
#       DIR/cgi-bin  BIN installed as DIR/cgi-bin/sitesearch (the CGI's work directory)
#       DIR/run      configurations, pid files, logs and sockets
#   deploy_config TEMPLATE OUTPUT NAME=value...
#       renders a template from examples/servers with the layout's values filled in
#       (PORT, SITE_ROOT, CGI_DIR, RUN_DIR, USER, GROUP, SITESEARCH_ROOTS) plus the
#       extra NAME=value pairs given.
#   wait_for_port PORT PID   waits until 127.0.0.1:PORT accepts connections (fails if
#                            PID exits first or after 20 s)
#   start_server PORT LOG COMMAND...
#                            runs COMMAND (a server in the foreground) in the background,
#                            sets SERVER_PID, waits for PORT; prints LOG if it fails
#   stop_process PID [group] TERM, then KILL after 10 s; waits for it. With "group",
#                            signals PID's whole process group (start it with setsid).
#
# When run as root the servers drop to www-data, so the layout is made readable (and the
# cgi-bin folder writable) for that user.

DEPLOY_SOURCE_DIR=${SITESEARCH_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)}

if [ "$(id -u)" -eq 0 ]; then
  DEPLOY_USER=www-data
  DEPLOY_GROUP=www-data
else
  DEPLOY_USER=$(id -un)
  DEPLOY_GROUP=$(id -gn)
fi

deploy_layout() {
  local dir=$1 bin=$2
  [ -x "$bin" ] || { echo "deploy: no executable at $bin" >&2; return 1; }
  DEPLOY_DIR=$(cd "$dir" && pwd)
  chmod 755 "$DEPLOY_DIR"
  mkdir -p "$DEPLOY_DIR/cgi-bin" "$DEPLOY_DIR/run/fcgiwrap"
  bash "$DEPLOY_SOURCE_DIR/examples/servers/render.sh" --site \
    "$DEPLOY_SOURCE_DIR/examples/site" "$DEPLOY_DIR/site"
  install -m 755 "$bin" "$DEPLOY_DIR/cgi-bin/sitesearch"
  chmod -R a+rX "$DEPLOY_DIR/site"
  if [ "$(id -u)" -eq 0 ]; then
    chown "$DEPLOY_USER:$DEPLOY_GROUP" "$DEPLOY_DIR/cgi-bin" "$DEPLOY_DIR/run" "$DEPLOY_DIR/run/fcgiwrap"
  fi
}

deploy_config() {
  local template=$1 output=$2
  shift 2
  bash "$DEPLOY_SOURCE_DIR/examples/servers/render.sh" \
    "$DEPLOY_SOURCE_DIR/examples/servers/$template" "$output" \
    SITE_ROOT="$DEPLOY_DIR/site" CGI_DIR="$DEPLOY_DIR/cgi-bin" RUN_DIR="$DEPLOY_DIR/run" \
    USER="$DEPLOY_USER" GROUP="$DEPLOY_GROUP" SITESEARCH_ROOTS="$DEPLOY_DIR/site" "$@"
}

port_is_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A port nothing listens on yet (another program may still take it before the server).
free_port() {
  local port tries
  for tries in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    port_is_open "$port" || { echo "$port"; return 0; }
  done
  echo "deploy: no free port found" >&2
  return 1
}

wait_for_port() {
  local port=$1 pid=$2 i
  for i in $(seq 1 200); do
    port_is_open "$port" && return 0
    kill -0 "$pid" 2>/dev/null || { echo "deploy: server exited during start" >&2; return 1; }
    sleep 0.1
  done
  echo "deploy: nothing listens on port $port after 20 s" >&2
  return 1
}

start_server() {
  local port=$1 log=$2
  shift 2
  "$@" </dev/null &
  SERVER_PID=$!
  wait_for_port "$port" "$SERVER_PID" || { cat "$log" >&2 2>/dev/null; return 1; }
}

stop_process() {
  local pid=$1 target=$1 i
  [ -n "$pid" ] || return 0
  [ "${2:-}" = group ] && target=-$pid
  kill -TERM -- "$target" 2>/dev/null || return 0
  for i in $(seq 1 100); do
    kill -0 -- "$target" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "$target" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
