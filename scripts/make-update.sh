#!/usr/bin/env bash
# Makes a signed update from an install folder: the archive Dictane-<version>.zip and the
# version.json that offers it. Both go into OUTPUT_FOLDER, to be published in the update server's
# folder (the build's DICTANE_UPDATE_BASE_URL): first the archive, then version.json.
#
#     scripts/make-update.sh INSTALL_FOLDER SECRET_KEY_FILE OUTPUT_FOLDER [BASE_URL]
#
# INSTALL_FOLDER holds the program as bin/dictane; it is copied, never changed. The version is the
# project's version in CMakeLists.txt (the one the built program reports); BASE_URL defaults to
# DICTANE_UPDATE_BASE_URL of build/CMakeCache.txt. The signer tool is built into build/ if needed.
set -euo pipefail

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
    sed -n '2,11p' "$0" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
install_folder=$1
secret_key=$2
output=$3
base_url=${4:-$(sed -n 's/^DICTANE_UPDATE_BASE_URL:STRING=//p' "$root/build/CMakeCache.txt" 2>/dev/null || true)}

fail() { echo "make-update: $*" >&2; exit 1; }

[ -f "$install_folder/bin/dictane" ] || fail "$install_folder is no install folder (bin/dictane is missing)"
[ -r "$secret_key" ] || fail "cannot read the secret key $secret_key"
version=$(sed -n 's/^project(Dictane VERSION \([^ )]*\).*/\1/p' "$root/CMakeLists.txt")
# Both end up in JSON as they are: nothing that would need escaping.
[[ "$version" =~ ^[0-9A-Za-z.+-]+$ ]] || fail "no usable version in CMakeLists.txt: '$version'"
base_url=${base_url%/}
[[ "$base_url" =~ ^https://[^/?#\"\\[:space:]]+(/[^?#\"\\[:space:]]*)?$ ]] \
    || fail "the base address must be an https:// address without query: '$base_url'"

signer="$root/build/tools/UpdateSigner/dictane-update-signer"
if [ ! -x "$signer" ]; then
    cmake --build "$root/build" --target dictane-update-signer >/dev/null
fi

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
# The archive's top is always the folder "Dictane", whatever the source folder is called; an old
# signature is made again.
cp -RPp "$install_folder/." "$staging/Dictane"
rm -f "$staging/Dictane/SIGNATURE"
"$signer" sign "$staging/Dictane" "$secret_key"
"$signer" verify "$staging/Dictane" "$("$signer" public-key "$secret_key")" >/dev/null

mkdir -p "$output"
archive="Dictane-$version.zip"
rm -f "$output/$archive"
"$signer" pack "$staging/Dictane" "$output/$archive"
printf '{\n  "version": "%s",\n  "url": "%s/%s"\n}\n' "$version" "$base_url" "$archive" >"$output/version.json"
echo "$output/$archive"
echo "$output/version.json"
