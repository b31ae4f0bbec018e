# Shell helper of the bench scripts: Debian's Apache (event MPM) with the
# Quorvel module in front of a running Quorvel server, on a private
# configuration in a work directory, stopped by its own process id. Source it
# after quorvel-server.sh; it defines functions only.

# start_apache_module MODULE WORK WEBROOT HTTPPORT QUORVELWORK [httpd.conf lines ...]
# Adds the stanza "apache" (the server on quorvel_zosp_port) to the
# clients.ini of the Quorvel installation in QUORVELWORK (see start_quorvel),
# writes WORK/httpd.conf that serves WEBROOT on 127.0.0.1:HTTPPORT and hands
# the server's documents to it through MODULE, starts Apache and waits until
# it answers. Sets apache_pid. Prefix the call with a command (taskset ...)
# through APACHE_LAUNCH.
start_apache_module() {
  local module=$1 work=$2 webroot=$3 http=$4 quorvel_work=$5
  shift 5
  mkdir -p "$work"
  printf '[Quorvel Client Definitions]\ninternal=\napache=\n\n[internal]\nQUORVEL_SERVER=127.0.0.1,%s\n\n[apache]\nQUORVEL_SERVER=127.0.0.1,%s\n' \
    "$quorvel_zosp_port" "$quorvel_zosp_port" > "$quorvel_work/configuration/clients.ini"
  {
    cat <<CONF
ServerRoot "$work"
ServerName 127.0.0.1
Listen 127.0.0.1:$http
PidFile "$work/httpd.pid"
ErrorLog "$work/error.log"
LogLevel warn
DefaultRuntimeDir "$work"
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule QuorvelModule $module
QuorvelModule apache
KeepAlive On
MaxKeepAliveRequests 0
DocumentRoot "$webroot"
# As Debian's own configuration: no .htaccess look-ups on each request.
<Directory />
  AllowOverride None
</Directory>
<Directory "$webroot">
  Require all granted
</Directory>
CONF
    # Apache's children leave root for www-data.
    [ "$(id -u)" -ne 0 ] || printf 'User www-data\nGroup www-data\n'
    local line
    for line in "$@"; do printf '%s\n' "$line"; done
  } > "$work/httpd.conf"

  ${APACHE_LAUNCH:-} env -u QUORVEL_PATH QUORVEL_REGISTRY="$quorvel_work/registry.ini" \
    /usr/sbin/apache2 -f "$work/httpd.conf" -DFOREGROUND > "$work/out.log" 2>&1 &
  apache_pid=$!
  for _ in $(seq 600); do
    curl -s -o /dev/null "http://127.0.0.1:$http/" 2> /dev/null && return 0
    if ! kill -0 "$apache_pid" 2> /dev/null; then
      cat "$work/out.log" "$work/error.log" >&2 2> /dev/null
      echo "Apache did not start" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "Apache did not begin to answer" >&2
  return 1
}
