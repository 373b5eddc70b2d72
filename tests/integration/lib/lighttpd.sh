# Starts and stops lighttpd serving the sample site with the search at /cgi-bin/sitesearch.
# Source this file (it sources deploy.sh), then:
#
#   deploy_layout DIR BIN              once, to lay out site, cgi-bin and run folders
#   lighttpd_start PORT [DEBUG]        renders DIR/run/lighttpd.conf (SITESEARCH_DEBUG set
#                                      to DEBUG, default 0), starts lighttpd in the
#                                      foreground in the background, waits for the port;
#                                      sets LIGHTTPD_PID and LIGHTTPD_URL
#   lighttpd_stop                      stops it and waits (safe to call twice)
#
# The CGI runs with DIR/cgi-bin as its current directory.

# shellcheck source=deploy.sh
source "$(dirname "${BASH_SOURCE[0]}")/deploy.sh"

LIGHTTPD_PID=

lighttpd_start() {
  local port=$1 debug=${2:-0}
  deploy_config lighttpd.conf "$DEPLOY_DIR/run/lighttpd.conf" PORT="$port" SITESEARCH_DEBUG="$debug"
  lighttpd -tt -f "$DEPLOY_DIR/run/lighttpd.conf" >/dev/null
  LIGHTTPD_URL="http://127.0.0.1:$port"
  start_server "$port" "$DEPLOY_DIR/run/lighttpd-error.log" \
    lighttpd -D -f "$DEPLOY_DIR/run/lighttpd.conf" || { LIGHTTPD_PID=$SERVER_PID; return 1; }
  LIGHTTPD_PID=$SERVER_PID
}

lighttpd_stop() {
  stop_process "$LIGHTTPD_PID"
  LIGHTTPD_PID=
}
