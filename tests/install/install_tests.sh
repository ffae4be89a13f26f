#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks what a desktop user gets:
# the two programs (which run from there, on nothing of the source tree), the desktop
# entry (desktop-file-validate), the icons (PNG, 48x48 and 256x256), the man pages
# (man -l renders them without a warning), then the Debian package cpack makes of the
# same files and the Debian packages it depends on.
#
#   install_tests.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vamrix-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install"
fi
expected=(
  bin/vamrix
  bin/listcomp
  share/applications/vamrix.desktop
  share/icons/hicolor/48x48/apps/vamrix.png
  share/icons/hicolor/256x256/apps/vamrix.png
  share/man/man1/vamrix.1
  share/man/man1/listcomp.1
  share/doc/vamrix/README.md
  share/doc/vamrix/phonebook.md
  share/doc/vamrix/input-scripts.md
)
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
# Nothing else: every installed file is one of those.
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$installed" = "$wanted" ] || fail "installed files differ: $(diff <(echo "$wanted") <(echo "$installed") | tr '\n' ' ')"
for p in vamrix listcomp; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
done

# The desktop entry: valid, and naming the program and the icon installed.
out=$(desktop-file-validate "$prefix/share/applications/vamrix.desktop" 2>&1)
[ $? -eq 0 ] && [ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Exec=vamrix' "$prefix/share/applications/vamrix.desktop" || fail "Exec is not vamrix"
grep -qx 'Icon=vamrix' "$prefix/share/applications/vamrix.desktop" || fail "Icon is not vamrix"

# The icons: PNG files of their sizes (the IHDR's width and height, big-endian).
for size in 48 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/vamrix.png
  signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
  [ "$signature" = 89504e470d0a1a0a ] || fail "$png is no PNG ($signature)"
  width=$(od -An -tu1 -j16 -N4 "$png" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
  height=$(od -An -tu1 -j20 -N4 "$png" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x${height}, not ${size}x${size}"
done
# The icon installed is the one the build drew from the start-up screen.
cmp -s "$prefix/share/icons/hicolor/48x48/apps/vamrix.png" "$build/dist/icons/vamrix-48.png" ||
  fail "the 48x48 icon is not the one the build drew"

# The man pages: rendered without warnings, with the sections a user looks for.
for page in vamrix listcomp; do
  file=$prefix/share/man/man1/$page.1
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=all -l "$file" > "$work/$page.txt" 2> "$work/$page.err"
  [ $? -eq 0 ] || fail "man -l $page.1 failed"
  [ -s "$work/$page.err" ] && fail "man -l $page.1 warns: $(cat "$work/$page.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS FILES "EXIT STATUS" "SEE ALSO"; do
    grep -q "^$section\$" "$work/$page.txt" || fail "$page.1 has no $section section"
  done
done
grep -q -- '--home DIR' "$work/vamrix.txt" || fail "vamrix.1 does not tell --home"
grep -q 'Alt-X' "$work/vamrix.txt" || fail "vamrix.1 does not tell the keys"

# The installed programs run on their own: vamrix to its terminal and back, listcomp to
# its screen and out with Esc.
home=$work/home
printf 'key enter\nwaittext "Vamrix IS READY."\nquit\n' > "$work/vamrix.script"
"$prefix/bin/vamrix" --headless --home "$home" --com1=loopback --input "$work/vamrix.script" \
  > "$work/vamrix.out" 2>&1
status=$?
[ $status -eq 0 ] || fail "the installed vamrix ended with $status: $(cat "$work/vamrix.out")"
[ -f "$home/vamrix.cfg" ] && [ -f "$home/VAMRIX.BUT" ] || fail "the installed vamrix left no files in $home"
printf 'waitat 455 80 "Click on the text"\nkey esc\n' > "$work/listcomp.script"
"$prefix/bin/listcomp" --headless --home "$home" --input "$work/listcomp.script" \
  > "$work/listcomp.out" 2>&1
status=$?
[ $status -eq 0 ] || fail "the installed listcomp ended with $status: $(cat "$work/listcomp.out")"
"$prefix/bin/vamrix" --help | grep -q '^usage: vamrix' || fail "vamrix --help"

# The Debian package: the same files under /usr, depending on the libraries' packages.
if ! (cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  fail "cpack"
fi
deb=$(ls "$work"/package/vamrix_*.deb 2> /dev/null | head -1)
if [ -z "$deb" ]; then
  fail "no .deb made"
else
  contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort)
  [ "$contents" = "$wanted" ] || fail "the package holds other files: $(diff <(echo "$wanted") <(echo "$contents") | tr '\n' ' ')"
  depends=$(dpkg-deb -f "$deb" Depends)
  for dep in libc6 libstdc++6 zlib1g libssh-4; do
    echo "$depends" | grep -q "\b$dep\b" || fail "the package does not depend on $dep: $depends"
  done
  if "$build/vamrix" --help > /dev/null 2>&1 && ldd "$build/vamrix" | grep -q libSDL2; then
    echo "$depends" | grep -q 'libsdl2-2.0-0' || fail "the package does not depend on libsdl2-2.0-0: $depends"
  fi
  [ "$(dpkg-deb -f "$deb" Package)" = vamrix ] || fail "package name"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed and packaged: all checks passed"
