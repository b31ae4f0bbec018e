# Shell helpers of the bench scripts: free loopback ports, and a Quorvel
# server on a private installation in a work directory, stopped by its own
# process id. Source it; it defines functions only.

# A port of 127.0.0.1 that nothing listens on right now.
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Stops a process by its id: TERM, up to 10 s, then KILL.
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2> /dev/null || return 0
  kill -TERM "$pid" 2> /dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
}

# start_quorvel PROGRAM WORK WEBROOT HTTPPORT [server.ini lines ...]
# Writes a registry file and a configuration under WORK, starts PROGRAM with
# its embedded listener on 127.0.0.1:HTTPPORT serving WEBROOT, and waits
# until the server takes user requests. Sets quorvel_pid and quorvel_zosp_port
# (where connectors reach it). Extra arguments are added to
# the configuration's stanza. Prefix the call with a command (taskset ...)
# through QUORVEL_LAUNCH; QUORVEL_START_WAIT gives the tenths of a second
# it may take to start (600).
start_quorvel() {
  local program=$1 work=$2 webroot=$3 http=$4
  shift 4
  local zosp name="Bench $$"
  zosp=$(free_port)
  quorvel_zosp_port=$zosp
  mkdir -p "$work/configuration"
  cat > "$work/registry.ini" <<INI
[SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Configuration]
Path=$work/configuration
[SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Services]
@=Quorvel Server 7
INI
  {
    printf '[Quorvel Definitions]\n%s=\n\n[%s]\n' "$name" "$name"
    printf 'LISTENERPORT=%s\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\n' "$zosp"
    printf 'HTTPLISTENERPORT=%s\nHTTPSSWITCH=off\nHTTPDOCUMENTROOT=%s\n' "$http" "$webroot"
    local line
    for line in "$@"; do printf '%s\n' "$line"; done
  } > "$work/configuration/server.ini"
  printf '[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=127.0.0.1,%s\n' "$zosp" \
    > "$work/configuration/clients.ini"

  ${QUORVEL_LAUNCH:-} env -u QUORVEL_PATH QUORVEL_REGISTRY="$work/registry.ini" "$program" -console -c "$name" \
    > "$work/server.out" 2>&1 &
  quorvel_pid=$!
  for _ in $(seq "${QUORVEL_START_WAIT:-600}"); do
    grep -q "User Requests: Starting processing" "$work/server.out" 2> /dev/null && return 0
    if ! kill -0 "$quorvel_pid" 2> /dev/null; then
      cat "$work/server.out" >&2
      echo "the server did not start" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "the server did not begin to take requests" >&2
  return 1
}
