#!/usr/bin/env bash
# scripts/package with each kind of key, in an output folder that holds an earlier run's package
# and a signature that is not its own: only a package signed by the secret key of the launcher
# update key the build carries is left, with a signature that minisign accepts; every other run
# ends with one line saying why and leaves no package and no signature of the version.
#   package_script_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
source "$source_dir/tests/support/script_case.sh"
real_build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tw-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The real build's layout, carrying as its launcher update key the public key each case names, so
# a package can be signed here with the key it carries.
build=$work/build
mkdir -p "$build/generated/layout" "$build/generated/config"
echo "include(\"$real_build/cmake_install.cmake\")" >"$build/cmake_install.cmake"
cp "$real_build/generated/layout/version" "$build/generated/layout/version"
version=$(tr -d '[:space:]' <"$build/generated/layout/version")

test_key=$source_dir/tests/keys/test-build
minisign -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null
# A key with a password, as minisign -G makes a release key: minisign asks for it.
printf 'a password\na password\n' | minisign -G -p "$work/locked.pub" -s "$work/locked.key" \
  >/dev/null 2>&1
echo "not a minisign key" >"$work/garbage.key"

out=$work/out
package=$out/TarnwickLauncher-$version-linux-x86_64.tar.gz
failed=0
# name | key | the public key the build carries | what minisign reads | what the error line says
# (empty: the run succeeds)
while IFS='|' read -r name key public_key password want; do
  rm -rf "$out" && mkdir -p "$out"
  echo "an earlier package" >"$package"
  echo "a signature of another package" >"$package.minisig"
  cp "$public_key" "$build/generated/config/launcher-update.pub"
  rc=0
  (cd "$work" && "$source_dir/scripts/package" --build build --out out ${key:+--key "$key"}) \
    <<<"$password" >"$work/stdout" 2>"$work/stderr" || rc=$?
  # What minisign itself says (its password prompt, why it failed) comes before the script's line.
  ours=$(grep '^scripts/package: ' "$work/stderr" || true)
  problems=()
  if [[ -z $want ]]; then
    ((rc == 0)) || problems+=("exit code $rc")
    [[ -z $(grep -v '^Password: $' "$work/stderr") ]] || problems+=("it wrote on its error output")
    [[ -z $password ]] || grep -qx 'Password: ' "$work/stderr" ||
      problems+=("minisign's password prompt did not reach the error output")
    listed=("$package")
    [[ -n $key ]] && listed+=("$package.minisig")
    [[ $(cat "$work/stdout") == "$(printf '%s\n' "${listed[@]}")" ]] ||
      problems+=("it did not print the package's files")
    [[ $(ls -A "$out" | sort) == "$(printf '%s\n' "${listed[@]##*/}" | sort)" ]] ||
      problems+=("the output folder holds: $(ls -A "$out" | tr '\n' ' ')")
    tar -tzf "$package" >"$work/list" 2>/dev/null || problems+=("the package is not a tar.gz")
    for file in TarnwickLauncher version web-extension/libtarnwick_web_extension.so; do
      grep -qx "$file" "$work/list" || problems+=("the package has no $file at its root")
    done
    if [[ -n $key ]]; then
      minisign -V -p "$public_key" -m "$package" >"$work/verify" 2>&1 ||
        problems+=("minisign -V refused the signature: $(cat "$work/verify")")
      grep -qx "Trusted comment: TarnwickLauncher $version linux-x86_64" "$work/verify" ||
        problems+=("the trusted comment is not the release's")
    fi
  else
    ((rc == 1)) || problems+=("exit code $rc, not 1")
    [[ ! -s $work/stdout ]] || problems+=("it printed on its output")
    [[ $ours == *"$want"* && $ours != *$'\n'* && $(tail -n 1 "$work/stderr") == "$ours" ]] ||
      problems+=("its error output did not end with one line saying '$want'")
    [[ -z $(ls -A "$out") ]] || problems+=("it left: $(ls -A "$out" | tr '\n' ' ')")
  fi
  report_case "$name" "$work/stdout" "$work/stderr" "${problems[@]}" || failed=1
done <<EOF
missing key|$work/no-such.key|$test_key.pub||the secret key $work/no-such.key does not exist or cannot be read
not a key|$work/garbage.key|$test_key.pub||signing with $work/garbage.key failed
another key pair|$work/other.key|$test_key.pub||is not the secret key of the launcher update key this build carries
the build's key|$test_key.key|$test_key.pub||
the build's key, with a password|$work/locked.key|$work/locked.pub|a password|
no key||$test_key.pub||
EOF
exit "$failed"
