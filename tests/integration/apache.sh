#!/usr/bin/env bash
# sitesearch under a real apache: installs it, starts it on a free 127.0.0.1 port with a
# generated configuration, and checks real HTTP requests (see lib/suite.sh).
set -uo pipefail
SERVER_KIND=apache
SERVER_PACKAGES="apache2"
# With UseCanonicalName Off (the default) Apache takes SERVER_NAME from the Host header.
CERTIFIED_NAME=walkers.example
source "$(dirname "$0")/lib/suite.sh"
run_suite
