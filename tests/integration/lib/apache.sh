# Starts and stops Apache httpd (event MPM, mod_cgid) serving the sample site with the
# search at /cgi-bin/sitesearch. Source this file (it sources deploy.sh), then:
#
#   deploy_layout DIR BIN        once
#   apache_start PORT [DEBUG]    renders DIR/run/apache2.conf, starts apache2 in the
#                                foreground in the background; sets APACHE_PID, APACHE_URL
#   apache_stop                  stops it and waits (safe to call twice)
#
# The CGI runs with DIR/cgi-bin as its current directory.

# shellcheck source=deploy.sh
source "$(dirname "${BASH_SOURCE[0]}")/deploy.sh"

APACHE_PID=

apache_start() {
  local port=$1 debug=${2:-0}
  deploy_config apache2.conf "$DEPLOY_DIR/run/apache2.conf" PORT="$port" SITESEARCH_DEBUG="$debug"
  apache2 -t -f "$DEPLOY_DIR/run/apache2.conf" 2>&1 | grep -v '^Syntax OK$' >&2 || true
  # Apache hands its own PATH to the CGI; it starts with a plain one.
  APACHE_URL="http://127.0.0.1:$port"
  start_server "$port" "$DEPLOY_DIR/run/apache2-error.log" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    apache2 -f "$DEPLOY_DIR/run/apache2.conf" -DFOREGROUND || { APACHE_PID=$SERVER_PID; return 1; }
  APACHE_PID=$SERVER_PID
}

apache_stop() {
  # In the foreground the parent is the process started here; TERM stops its children too.
  stop_process "$APACHE_PID"
  APACHE_PID=
}
