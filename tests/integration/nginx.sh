#!/usr/bin/env bash
# sitesearch under a real nginx: installs it, starts it on a free 127.0.0.1 port with a
# generated configuration, and checks real HTTP requests (see lib/suite.sh).
set -uo pipefail
SERVER_KIND=nginx
SERVER_PACKAGES="nginx fcgiwrap"
# nginx passes its own server_name (lib/nginx.sh configures www.walkers.example),
# whatever Host the client sent.
CERTIFIED_NAME=www.walkers.example
source "$(dirname "$0")/lib/suite.sh"
run_suite
