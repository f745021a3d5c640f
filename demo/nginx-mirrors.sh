#!/usr/bin/env bash
# Prints an nginx configuration that serves one repository tree as the three mirrors on
# 127.0.0.1, each a copy of the hosting guide's site file (docs/nginx/starter-repository.conf)
# with this machine's port, certificate and root filled in, inside the http block that
# Debian's nginx.conf would give it.
#
#   nginx-mirrors.sh PREFIX ROOT CERT KEY PORT_PRIMARY PORT_RESERVE PORT_BACKUP \
#                    [MODE_PRIMARY MODE_RESERVE MODE_BACKUP] [RATE]
#
# A MODE is "serve" (the default) or "down" (every request answered 503). RATE, for
# example 4m, limits each response's speed, so a download can be watched.
set -euo pipefail
prefix=$1 root=$2 cert=$3 key=$4
ports=("$5" "$6" "$7")
modes=("${8:-serve}" "${9:-serve}" "${10:-serve}")
rate=${11:-0}
site=$(cd "$(dirname "$0")/.." && pwd)/docs/nginx/starter-repository.conf

# nginx 1.25.1 moved HTTP/2 from a "listen" parameter to a directive of its own and warns
# about the old form; older versions know only the old form.
nginx_version=$(nginx -v 2>&1 | sed -n 's|^nginx version: [^/]*/\([0-9.]*\).*|\1|p')
if [[ -n $nginx_version ]] && printf '%s\n' 1.25.1 "$nginx_version" | sort -V -C; then
    listen_http2="ssl" http2_line="http2 on;"
else
    listen_http2="ssl http2" http2_line=""
fi

user_line=""
if [[ $(id -u) -eq 0 ]]; then
    # Workers of a root master switch users; the trees here belong to whoever made them.
    user_line="user root;"
fi

# The site file for one mirror; fails when a line it fills in is no longer in the file, so
# the guide's configuration and the tested one cannot drift apart.
mirror() {
    awk -v port="$1" -v mode="$2" -v listen="$listen_http2" -v http2="$http2_line" \
        -v root="$root" -v cert="$cert" -v key="$key" -v rate="$rate" '
        /^[[:space:]]*#/ { next }
        /^    listen 443 ssl http2;$/ {
            print "    listen 127.0.0.1:" port " " listen ";"
            if (http2 != "") print "    " http2
            seen["listen"]++; next
        }
        /^    server_name / { print "    server_name 127.0.0.1;"; seen["server_name"]++; next }
        /^    ssl_certificate / { print "    ssl_certificate " cert ";"; seen["cert"]++; next }
        /^    ssl_certificate_key / { print "    ssl_certificate_key " key ";"; seen["key"]++; next }
        /^    root / {
            print "    root " root ";"
            if (rate != "0") print "    limit_rate " rate ";"
            if (mode == "down") print "    return 503;"
            seen["root"]++; next
        }
        { print }
        END {
            if (seen["listen"] != 1 || seen["server_name"] != 1 || seen["cert"] != 1 \
                || seen["key"] != 1 || seen["root"] != 1) {
                print "nginx-mirrors.sh: " FILENAME " no longer has the listen, server_name, " \
                      "ssl_certificate, ssl_certificate_key and root lines it fills in" > "/dev/stderr"
                exit 1
            }
        }' "$site" | sed 's/^./    &/'
}

mime_types="include /etc/nginx/mime.types;"
[[ -f /etc/nginx/mime.types ]] || mime_types="types { application/zip zip; application/java-archive jar; text/plain txt; }"

cat <<CONF
$user_line
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections 256; }
http {
    log_format mirrors '\$server_port \$status \$request_uri \$server_protocol';
    access_log $prefix/access.log mirrors;
    client_body_temp_path $prefix/client_body;
    proxy_temp_path $prefix/proxy;
    fastcgi_temp_path $prefix/fastcgi;
    uwsgi_temp_path $prefix/uwsgi;
    scgi_temp_path $prefix/scgi;
    sendfile on;
    tcp_nopush on;
    types_hash_max_size 2048;
    $mime_types
    default_type application/octet-stream;

CONF
for i in 0 1 2; do
    mirror "${ports[$i]}" "${modes[$i]}"
done
echo "}"
