#!/bin/sh
# Makes a second test CA and the certificates the proxy and certificate tests serve: one
# for a made-up host name (reached only through the test's proxy), one for 127.0.0.1, an
# expired one and one for another host. All leaves share one key. Run from tests/data;
# the results are committed.
set -e
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 36500 -subj "/CN=Vellamorin Test CA 2" \
    -keyout "$work/ca.key" -out extra-ca.pem \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl genrsa -out extra-server.key 2048
leaf() { # name subjectAltName startdate enddate
    openssl req -new -key extra-server.key -subj "/CN=$1" -out "$work/$1.csr"
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' "$2" > "$work/$1.ext"
    mkdir -p "$work/db" && : > "$work/db/index.txt" && echo 01 > "$work/db/serial"
    printf '[ca]\ndefault_ca=test\n[test]\ndatabase=%s/db/index.txt\nserial=%s/db/serial\nnew_certs_dir=%s\ndefault_md=sha256\npolicy=any\ncopy_extensions=copy\n[any]\ncommonName=supplied\n' \
        "$work" "$work" "$work" > "$work/ca.cnf"
    openssl ca -batch -config "$work/ca.cnf" -cert extra-ca.pem -keyfile "$work/ca.key" \
        -startdate "$3" -enddate "$4" -extfile "$work/$1.ext" -in "$work/$1.csr" \
        -out "$work/$1.pem" -notext
    cp "$work/$1.pem" "extra-$1.pem"
}
leaf proxied "DNS:updates.vellamorin.test" 20240101000000Z 21240101000000Z
leaf loopback "IP:127.0.0.1" 20240101000000Z 21240101000000Z
leaf expired "IP:127.0.0.1" 20200101000000Z 20210101000000Z
leaf wronghost "DNS:wrong.vellamorin.test" 20240101000000Z 21240101000000Z
