#!/usr/bin/env bash
# The packages and the install: builds the Debian package and the Windows zip,
# checks what they hold, unpacks the Debian package into a scratch root and
# runs its qexmerge there, renders the manual page with warnings on, and
# installs into a scratch prefix. Prints "packages: N passed, N failed".
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
passed=0 failed=0
check() {  # WHAT COMMAND...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "FAIL: $what"
        failed=$((failed + 1))
    fi
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

build_package() {  # PRESET
    { cmake --preset "$1" && cmake --build --preset "$1" --target package; } >"$scratch/build.log" 2>&1 ||
        { cat "$scratch/build.log"; echo "packages: the $1 package did not build"; exit 1; }
}
build_package native-release
build_package win32
version=$(sed -n 's/^project(qex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build/native-release/qexmerge_${version}_amd64.deb
zip=build/win32/qex-$version-win32.zip

holds() {  # LISTING NAME...: every name is in the listing
    local listing=$1 name
    shift
    for name; do grep -qxF "$name" <<<"$listing" || { echo "  missing: $name"; return 1; }; done
}
deb_files=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
check "the Debian package holds the program, its manual page, completion and documents" holds "$deb_files" \
    ./usr/bin/qexmerge ./usr/share/man/man1/qexmerge.1.gz ./usr/share/bash-completion/completions/qexmerge \
    ./usr/share/doc/qexmerge/README.md ./usr/share/doc/qexmerge/README.zh-CN.md ./usr/share/doc/qexmerge/copyright \
    ./usr/share/doc/qexmerge/changelog.gz ./usr/share/doc/qexmerge/docs/threat-model.md \
    ./usr/share/doc/qexmerge/docs/main-window.png
dbgsym=build/native-release/qexmerge-dbgsym_${version}_amd64.ddeb
lintian_says=$(lintian --fail-on error,warning "$deb" "$dbgsym" 2>&1 | grep -v '^running with root privileges')
check "lintian finds nothing in the Debian package or its -dbgsym package${lintian_says:+: $lintian_says}" \
    test -z "$lintian_says"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/qexmerge >"$scratch/shipped"
build_id=$(file -b "$scratch/shipped" | sed -n 's/.*BuildID\[sha1\]=\([0-9a-f]*\).*/\1/p')
check "the Debian package's program is stripped, its symbols in the -dbgsym package of the same build" bash -c "
    file -b '$scratch/shipped' | grep -q ', stripped' && [[ -n '$build_id' ]] &&
    dpkg-deb -c '$dbgsym' | grep './usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug' >/dev/null"
check "the Debian package's dependencies come from the program" \
    grep -q 'libc6 (>=' <<<"$(dpkg-deb -f "$deb" Depends)"
dpkg -x "$deb" "$scratch/root"
check "the unpacked qexmerge runs and tells its version" \
    test "$("$scratch/root/usr/bin/qexmerge" --version)" == "qexmerge $version"

page="$scratch/root/usr/share/man/man1/qexmerge.1.gz"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
check "the manual page renders without warnings${warnings:+: $warnings}" test -z "$warnings"
check "the manual page reads as the program's help" \
    grep -q -- '--backup-dir' <<<"$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)"
check "the completion offers the options, then directories" bash -c "
    source '$scratch/root/usr/share/bash-completion/completions/qexmerge'
    COMP_WORDS=(qexmerge --back); COMP_CWORD=1; _qexmerge; [[ \${COMPREPLY[*]} == --backup-dir ]] || exit 1
    COMP_WORDS=(qexmerge --undo '$scratch/ro'); COMP_CWORD=2; _qexmerge; [[ \${COMPREPLY[*]} == '$scratch/root' ]]"

cmake --install build/native-release --prefix "$scratch/prefix" >/dev/null
check "cmake --install lays out the program, its page and completion" test -x "$scratch/prefix/bin/qexmerge" -a \
    -f "$scratch/prefix/share/man/man1/qexmerge.1.gz" -a -f "$scratch/prefix/share/bash-completion/completions/qexmerge"

check "the zip holds both programs and the Chinese guide for Notepad" python3 - "$zip" <<'PYTHON'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = sorted(z.namelist())
    guide = z.read("README.zh-CN.txt")
ok = names == ["README.zh-CN.txt", "qex.exe", "qexmerge.exe"]
ok = ok and guide.startswith(b"\xef\xbb\xbf") and b"\r\n" in guide and b"\n" not in guide.replace(b"\r\n", b"")
ok = ok and "合区" in guide.decode("utf-8-sig")
print("  zip holds:", names) if not ok else None
sys.exit(0 if ok else 1)
PYTHON

unzip -q -o "$zip" qex.exe qexmerge.exe -d "$scratch/zip"
for program in qex qexmerge; do
    check "$program.exe ships stripped, its debugging information beside it in the build" bash -c "
        ! i686-w64-mingw32-objdump -h '$scratch/zip/$program.exe' | grep -q '\.debug_' &&
        i686-w64-mingw32-objdump -h 'build/win32/$program.exe.debug' | grep -q '\.debug_info' &&
        i686-w64-mingw32-objdump -s -j .gnu_debuglink '$scratch/zip/$program.exe' | grep -q '$program.exe.deb'"
done

echo "packages: $passed passed, $failed failed"
((failed == 0))
