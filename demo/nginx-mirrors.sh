#!/usr/bin/env bash
# Prints an nginx configuration that serves one repository tree as the three mirrors,
# each its own server block on 127.0.0.1 with TLS and HTTP/2.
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

# nginx 1.25.1 moved HTTP/2 from a "listen" parameter to a directive of its own and warns
# about the old form; older versions know only the old form.
nginx_version=$(nginx -v 2>&1 | sed -n 's|^nginx version: [^/]*/\([0-9.]*\).*|\1|p')
if [[ -n $nginx_version ]] && printf '%s\n' 1.25.1 "$nginx_version" | sort -V -C; then
    listen_http2="ssl" http2_line="        http2 on;"
else
    listen_http2="ssl http2" http2_line=""
fi

user_line=""
if [[ $(id -u) -eq 0 ]]; then
    # Workers of a root master switch users; the trees here belong to whoever made them.
    user_line="user root;"
fi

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
    types {
        application/json txt;
        application/zip zip;
        application/java-archive jar;
    }
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    ssl_protocols TLSv1.2 TLSv1.3;
    # Manifests change with every update and carry a fresh ?_= stamp; never cache them.
    map \$uri \$mirror_cache {
        ~^/filesets/ "no-store";
        default "no-cache";
    }
CONF
for i in 0 1 2; do
    echo "    server {"
    echo "        listen 127.0.0.1:${ports[$i]} $listen_http2;"
    [[ -z $http2_line ]] || echo "$http2_line"
    echo "        server_name 127.0.0.1;"
    echo "        root $root;"
    echo "        add_header Cache-Control \$mirror_cache always;"
    if [[ $rate != 0 ]]; then
        echo "        limit_rate $rate;"
    fi
    if [[ ${modes[$i]} == down ]]; then
        echo "        location / { return 503; }"
    else
        echo "        location / { try_files \$uri =404; }"
    fi
    echo "    }"
done
echo "}"
