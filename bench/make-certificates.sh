#!/usr/bin/env bash
# Makes COUNT certificates with openssl in lego's data-directory layout:
# LEGO_DIR/certificates/<first domain>.crt (leaf and issuer), .key, .issuer.crt
# and .json, "*" written as "_". Keys are EC P-256, EC P-384 and RSA 2048 in
# turn; each certificate has 1 to 4 names, every seventh a wildcard; every
# tenth has expired and every tenth after it ends within 30 days.
# With CERTBOT_DIR, the same certificates also in certbot's layout
# (live/, archive/ and renewal/ below CERTBOT_DIR/config).
# Usage: make-certificates.sh LEGO_DIR COUNT [CERTBOT_DIR]
set -euo pipefail

lego_dir=$1
count=$2
certbot_dir=${3:-}

certs="$lego_dir/certificates"
ca="$lego_dir/.bench-ca"
mkdir -p "$certs" "$ca/new"
: > "$ca/index.txt"
echo 1000 > "$ca/serial"
cat > "$ca/ca.cnf" <<CNF
[ca]
default_ca = bench
[bench]
dir = $ca
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir/new
certificate = \$dir/ca.crt
private_key = \$dir/ca.key
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = copy
email_in_dn = no
[anything]
commonName = supplied
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
  -subj "/C=US/O=acmewright bench/CN=Bench Intermediate CA" \
  -keyout "$ca/ca.key" -out "$ca/ca.crt" 2>/dev/null

stamp() { date -u -d "@$1" +%Y%m%d%H%M%SZ; }
now=$(date +%s)
day=86400

for ((i = 1; i <= count; i++)); do
  base="site$i.bench.test"
  first=$base
  ((i % 7 == 0)) && first="*.$base"
  names=("$first")
  for ((n = 1; n < 1 + i % 4; n++)); do names+=("n$n.$base"); done
  san=$(printf 'DNS:%s,' "${names[@]}")
  san=${san%,}

  case $((i % 3)) in
    0) keyopts=(-algorithm EC -pkeyopt ec_paramgen_curve:P-256) ;;
    1) keyopts=(-algorithm EC -pkeyopt ec_paramgen_curve:P-384) ;;
    2) keyopts=(-algorithm RSA -pkeyopt rsa_keygen_bits:2048) ;;
  esac
  case $((i % 10)) in
    0) start=$((now - 120 * day)) end=$((now - (i % 30 + 1) * day)) ;;  # expired
    1) start=$((now - 70 * day)) end=$((now + (i % 29 + 1) * day)) ;;   # within 30 days
    *) start=$((now - 10 * day)) end=$((now + (31 + i % 59) * day)) ;;
  esac

  file=${first//\*/_}
  key="$certs/$file.key"
  openssl genpkey "${keyopts[@]}" -out "$key" 2>/dev/null
  openssl req -new -key "$key" -subj "/CN=$first" -addext "subjectAltName=$san" -out "$ca/leaf.csr" 2>/dev/null
  openssl ca -batch -notext -config "$ca/ca.cnf" -extensions leaf -in "$ca/leaf.csr" -out "$ca/leaf.crt" \
    -startdate "$(stamp "$start")" -enddate "$(stamp "$end")" 2>/dev/null
  cat "$ca/leaf.crt" "$ca/ca.crt" > "$certs/$file.crt"
  cp "$ca/ca.crt" "$certs/$file.issuer.crt"
  printf '{"domain":"%s","certUrl":"https://127.0.0.1:14000/certZ/%d","certStableUrl":"https://127.0.0.1:14000/certZ/%d"}\n' \
    "$first" "$i" "$i" > "$certs/$file.json"
  chmod 600 "$key"

  if [ -n "$certbot_dir" ]; then
    conf="$certbot_dir/config"
    name=${first#\*.}
    mkdir -p "$conf/archive/$name" "$conf/live/$name" "$conf/renewal"
    cp "$ca/leaf.crt" "$conf/archive/$name/cert1.pem"
    cp "$ca/ca.crt" "$conf/archive/$name/chain1.pem"
    cat "$ca/leaf.crt" "$ca/ca.crt" > "$conf/archive/$name/fullchain1.pem"
    cp "$key" "$conf/archive/$name/privkey1.pem"
    for part in cert chain fullchain privkey; do
      ln -sfn "../../archive/$name/${part}1.pem" "$conf/live/$name/$part.pem"
    done
    cat > "$conf/renewal/$name.conf" <<CONF
version = 2.1.0
archive_dir = $conf/archive/$name
cert = $conf/live/$name/cert.pem
privkey = $conf/live/$name/privkey.pem
chain = $conf/live/$name/chain.pem
fullchain = $conf/live/$name/fullchain.pem

[renewalparams]
account = 00000000000000000000000000000000
authenticator = webroot
webroot_path = /var/www/html,
server = https://127.0.0.1:14000/dir
key_type = ecdsa
CONF
  fi
done
rm -rf "$ca"
