# Starts and stops nginx with fcgiwrap serving the sample site with the search at
# /cgi-bin/sitesearch. Source this file (it sources deploy.sh), then:
#
#   deploy_layout DIR BIN                     once
#   nginx_start PORT [DEBUG] [SERVER_NAME]    renders DIR/run/nginx.conf, starts fcgiwrap
#                                             (as nginx's worker user) and nginx; sets
#                                             NGINX_PID, FCGIWRAP_PID, NGINX_URL
#   nginx_stop                                stops both and waits (safe to call twice)
#
# fcgiwrap runs the CGI with DIR/cgi-bin as its current directory.

# shellcheck source=deploy.sh
source "$(dirname "${BASH_SOURCE[0]}")/deploy.sh"

NGINX_PID=
FCGIWRAP_PID=

nginx_start() {
  local port=$1 debug=${2:-0} name=${3:-www.walkers.example}
  local socket="$DEPLOY_DIR/run/fcgiwrap/fcgiwrap.sock" i
  deploy_config nginx.conf "$DEPLOY_DIR/run/nginx.conf" PORT="$port" \
    SITESEARCH_DEBUG="$debug" SERVER_NAME="$name"
  rm -f "$socket"
  # fcgiwrap must run as the user nginx's workers run as, or they cannot use its socket;
  # without -c it runs one CGI at a time. Its preforked children outlive a TERM to
  # the parent, so it gets a process group of its own and the whole group is stopped.
  # The CGI inherits fcgiwrap's environment, so fcgiwrap starts with an empty one.
  local as_user=()
  [ "$(id -u)" -eq 0 ] &&
    as_user=(setpriv --reuid="$DEPLOY_USER" --regid="$DEPLOY_GROUP" --init-groups)
  setsid env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${as_user[@]}" \
    fcgiwrap -c 4 -s "unix:$socket" </dev/null &
  FCGIWRAP_PID=$!
  for i in $(seq 1 100); do
    [ -S "$socket" ] && break
    kill -0 "$FCGIWRAP_PID" 2>/dev/null || { echo "nginx.sh: fcgiwrap exited" >&2; return 1; }
    sleep 0.1
  done
  nginx -q -t -c "$DEPLOY_DIR/run/nginx.conf" -e "$DEPLOY_DIR/run/nginx-error.log"
  NGINX_URL="http://127.0.0.1:$port"
  start_server "$port" "$DEPLOY_DIR/run/nginx-error.log" \
    nginx -c "$DEPLOY_DIR/run/nginx.conf" -e "$DEPLOY_DIR/run/nginx-error.log" || { NGINX_PID=$SERVER_PID; return 1; }
  NGINX_PID=$SERVER_PID
}

nginx_stop() {
  stop_process "$NGINX_PID"
  stop_process "$FCGIWRAP_PID" group
  NGINX_PID=
  FCGIWRAP_PID=
}
