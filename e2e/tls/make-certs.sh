#!/usr/bin/env bash
# Makes a throwaway certificate authority and the server certificates the HTTPS tests use, into
# DIR (created if missing). Nothing is installed on the machine: a process trusts the authority
# only when it runs under e2e/tls/trust.mjs, which shows it ca-bundle.crt in place of the
# system's bundle.
#
#   bash e2e/tls/make-certs.sh DIR
#
# Writes, each as NAME.crt with its key NAME.key (EC P-256):
#   ca               the test authority (CA:TRUE)
#   server           localhost and 127.0.0.1 (subjectAltName), signed by ca, valid now
#   expired          the same names, signed by ca, ended yesterday
#   not-yet-valid    the same names, signed by ca, valid from tomorrow
#   wrong-host       signed by ca, valid now, but for wrong-host.torvex.test only
#   self-signed      localhost and 127.0.0.1, signed by its own key
#   other-ca         a second authority that nothing trusts
#   untrusted        localhost and 127.0.0.1, valid now, signed by other-ca
# and ca-bundle.crt: the system's bundle followed by ca.crt.
set -euo pipefail
dir="${1:?usage: make-certs.sh DIR}"
system_bundle="${TORVEX_SYSTEM_CA_BUNDLE:-/etc/ssl/certs/ca-certificates.crt}"
mkdir -p "$dir"
cd "$dir"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }

# An authority: self-signed, allowed to sign server certificates only.
authority() {
  key "$1"
  openssl req -x509 -new -key "$1.key" -out "$1.crt" -days 30 -subj "/O=Torvex tests/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" 2>/dev/null
}

# openssl ca signs with explicit start and end dates (openssl x509 -req cannot backdate).
# $1 name, $2 issuer, $3 start, $4 end (YYYYMMDDHHMMSSZ), $5 subjectAltName
signed() {
  local name="$1" issuer="$2" start="$3" end="$4" san="$5" cn="${5%%,*}"
  key "$name"
  openssl req -new -key "$name.key" -out "$name.csr" -subj "/O=Torvex tests/CN=${cn#DNS:}" 2>/dev/null
  cat > "$name.ext" <<EXT
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $san
authorityKeyIdentifier = keyid
subjectKeyIdentifier = hash
EXT
  local db="$issuer.db"
  mkdir -p "$db"
  : > "$db/index.txt"
  openssl rand -hex 16 > "$db/serial"
  cat > "$db/ca.cnf" <<CNF
[ca]
default_ca = test_ca
[test_ca]
database = $db/index.txt
serial = $db/serial
new_certs_dir = $db
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
organizationName = optional
commonName = supplied
CNF
  openssl ca -batch -notext -config "$db/ca.cnf" -cert "$issuer.crt" -keyfile "$issuer.key" \
    -startdate "$start" -enddate "$end" -extfile "$name.ext" -in "$name.csr" -out "$name.crt" 2>/dev/null \
    || { echo "make-certs.sh: openssl ca could not sign $name" >&2; exit 1; }
  rm -f "$name.csr" "$name.ext"
}

at() { date -u -d "$1" +%Y%m%d%H%M%SZ; }
names="DNS:localhost,IP:127.0.0.1"

authority ca "Torvex Test Authority"
authority other-ca "Untrusted Test Authority"
signed server ca "$(at '-1 hour')" "$(at '+30 days')" "$names"
signed expired ca "$(at '-30 days')" "$(at '-1 day')" "$names"
signed not-yet-valid ca "$(at '+1 day')" "$(at '+30 days')" "$names"
signed wrong-host ca "$(at '-1 hour')" "$(at '+30 days')" "DNS:wrong-host.torvex.test"
signed untrusted other-ca "$(at '-1 hour')" "$(at '+30 days')" "$names"
key self-signed
openssl req -x509 -new -key self-signed.key -out self-signed.crt -days 30 -subj "/O=Torvex tests/CN=localhost" \
  -addext "subjectAltName=$names" -addext "extendedKeyUsage=serverAuth" 2>/dev/null
rm -rf ca.db other-ca.db

cat "$system_bundle" ca.crt > ca-bundle.crt
chmod 600 ./*.key
