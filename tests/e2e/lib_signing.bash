# Signed packages for the scenarios: a test PKI made with the openssl command
# line (a root CA, an intermediate CA under it, an unrelated CA, and a signer
# under each), the appliance's keyring, and the two commands a vendor runs to
# sign a package directory.

# pki_init: makes the PKI in $E2E_WORK/pki and sets PKI to it.
pki_init() {
    PKI="$E2E_WORK/pki"
    mkdir -p "$PKI"
    pki_ca root "Test Root CA"
    pki_ca unrelated "Unrelated CA"
    pki_issue intermediate "Test Intermediate CA" root 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n'
    pki_issue signer "Test Signer" root 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n'
    pki_issue signer-under-intermediate "Test Signer 2" intermediate \
        'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n'
    pki_issue signer-unrelated "Unrelated Signer" unrelated \
        'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n'
}

pki_ca() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$PKI/$1.key" \
        -out "$PKI/$1.pem" -subj "/CN=$2" -days 3650 > /dev/null 2>&1 || fail "openssl: CA $1"
}

# pki_issue NAME SUBJECT ISSUER EXTENSIONS
pki_issue() {
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$PKI/$1.key" \
        -out "$PKI/$1.csr" -subj "/CN=$2" > /dev/null 2>&1 || fail "openssl: request $1"
    printf "$4" > "$PKI/$1.ext"
    openssl x509 -req -in "$PKI/$1.csr" -CA "$PKI/$3.pem" -CAkey "$PKI/$3.key" -CAcreateserial \
        -out "$PKI/$1.pem" -days 3650 -extfile "$PKI/$1.ext" > /dev/null 2>&1 || fail "openssl: certificate $1"
}

# use_keyring CA...: the appliance's keyring holds these CAs of the PKI.
use_keyring() {
    local ca
    : > "$APP/etc.defaults/update-keyring.pem"
    for ca in "$@"; do
        cat "$PKI/$ca.pem" >> "$APP/etc.defaults/update-keyring.pem"
    done
}

# sign_package DIR SIGNER [CHAIN]: the vendor's two commands, with the signer
# of the PKI (and an intermediate CA carried in the signature).
sign_package() {
    local dir=$1 signer=$2 chain=${3:-}
    rm -f "$dir/update.manifest" "$dir/update.manifest.sig"
    (cd "$dir" && find . -type f ! -name update.manifest ! -name update.manifest.sig -printf '%P\0' |
        sort -z | xargs -0 sha256sum > update.manifest) || fail "sha256sum"
    local extra=()
    [ -z "$chain" ] || extra=(-certfile "$PKI/$chain.pem")
    openssl cms -sign -binary -md sha256 -outform DER -in "$dir/update.manifest" -signer "$PKI/$signer.pem" \
        -inkey "$PKI/$signer.key" "${extra[@]}" -out "$dir/update.manifest.sig" || fail "openssl cms -sign"
}

# unsign_package DIR: no manifest, no signature.
unsign_package() {
    rm -f "$1/update.manifest" "$1/update.manifest.sig"
}

# expect_untouched: a refused run changed neither the flash nor the volume.
expect_refused_untouched() {
    local flash_before=$1
    [ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
    [ ! -e "$APP/volume1/QuilUpgrade.tar" ] && [ ! -e "$APP/volume1/QuilUpgrade.tar.gz" ] ||
        fail "an archive was staged"
    [ ! -e "$APP/volume1/QuilUpgradePackages" ] || fail "packages were staged"
    [ ! -e "$UPD/b@ckup" ] || fail "a backup was made"
}
