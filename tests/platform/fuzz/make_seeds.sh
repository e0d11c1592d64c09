#!/usr/bin/env bash
# Writes the code-signature fuzzer's trust anchor (signing/ca.pem) and seed signatures
# (corpus/code_signature): detached DER CMS signatures of the target's fixed binary text, good
# and spoilt in the ways the checker tells apart. Run after changing a seed; the files are
# committed. Certificates run for 100 years so the seeds keep reaching the chain check.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
days=36500
printf 'fuzz target binary\n' >binary
printf 'another binary\n' >other

openssl req -x509 "${curve[@]}" -subj "/CN=Quolm Fuzz Root" -days $days -keyout ca.key -out ca.pem 2>/dev/null
leaf() {  # leaf NAME SUBJECT EXTENSIONS [x509 options...]
  local name=$1 subject=$2 ext=$3
  shift 3
  openssl req -new "${curve[@]}" -subj "$subject" -keyout "$name.key" -out "$name.csr" 2>/dev/null
  printf '%b' "$ext" >"$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -extfile "$name.ext" \
    -out "$name.pem" "$@" 2>/dev/null
}
leaf good "/CN=Halvorn Ltd. Code Signing" 'keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  -days $days
leaf org_only "/O=Halvorn Ltd." 'keyUsage=critical,digitalSignature\n' -days $days
leaf server "/CN=Halvorn Server" 'extendedKeyUsage=serverAuth\n' -days $days
# Past dates need the ca command and its bookkeeping.
mkdir ca-db && : >ca-db/index && printf '01\n' >ca-db/serial
printf '%s\n' '[ca]' 'default_ca=fuzz' '[fuzz]' 'database=ca-db/index' 'serial=ca-db/serial' \
  'new_certs_dir=ca-db' 'default_md=sha256' 'policy=any' 'x509_extensions=leaf' '[any]' \
  'commonName=supplied' '[leaf]' 'extendedKeyUsage=codeSigning' >ca.cnf
openssl req -new "${curve[@]}" -subj "/CN=Halvorn Expired" -keyout expired.key -out expired.csr 2>/dev/null
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem \
  -startdate 20000101000000Z -enddate 20010101000000Z 2>/dev/null
openssl req -x509 "${curve[@]}" -subj "/CN=Stranger" -days $days -keyout stranger.key -out stranger.pem 2>/dev/null

sign() {  # sign SEED SIGNER FILE [cms options...]
  local seed=$1 signer=$2 file=$3
  shift 3
  openssl cms -sign -binary -in "$file" -signer "$signer.pem" -inkey "$signer.key" -outform DER \
    -out "$out/$seed" "$@"
}
out="$here/corpus/code_signature"
rm -rf "$out"
mkdir -p "$out" "$here/signing"
cp ca.pem "$here/signing/ca.pem"
sign good good binary
sign good_with_chain good binary -certfile ca.pem
sign organisation_only org_only binary
sign server_certificate server binary
sign expired expired binary
sign untrusted stranger binary
sign other_content good other
sign no_certificates good binary -nocerts
sign no_attributes good binary -noattr
openssl cms -sign -binary -in binary -signer good.pem -inkey good.key -signer server.pem -inkey server.key \
  -outform DER -out "$out/two_signers"
head -c 40 "$out/good" >"$out/truncated"
: >"$out/empty"
