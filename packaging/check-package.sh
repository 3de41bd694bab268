#!/usr/bin/env bash
# Checks the Debian package as a sysop meets it: lintian finds no error; it
# installs; its copyright file grants the MIT licence and its documents link
# only to files it installs; the systemd units it ships pass systemd-analyze
# verify, and the service's exposure level is at most 2.0; the crontab line,
# zental-mkboard, zental and zental-view work from /usr/bin on a fresh board;
# and removing it takes every file away again.
#
#   packaging/check-package.sh [PACKAGE.deb]
#
# Without an argument it checks what `cmake --workflow --preset package`
# wrote. It installs and removes the package, so it runs as root, and it
# refuses to start when zental is installed already or any of the package's
# files exists, so it never takes away a zental it did not install.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "check-package: $*" >&2; exit 1; }
step() { echo "== $*"; }
# Whether dpkg knows zental in any state but gone (unpacked, half-installed,
# configuration files left).
known_to_dpkg() {
  local status
  status=$(dpkg-query -W -f='${Status}' zental 2>/dev/null) || return 1
  case $status in *not-installed) return 1 ;; esac
}

if [ $# -ge 1 ]; then
  deb=$1
else
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt 2>/dev/null || true)
  [ -n "$version" ] || fail "no build/package; run cmake --workflow --preset package first"
  deb=build/package/zental_${version}_$(dpkg --print-architecture).deb
fi
[ -f "$deb" ] || fail "$deb: no such package"
[ "$(id -u)" -eq 0 ] || fail "run as root: the check installs and removes the package"
package=$(dpkg-deb --field "$deb" Package)
version=$(dpkg-deb --field "$deb" Version)
[ "$package" = zental ] || fail "$deb is the package '$package', not zental"
case $(basename "$deb") in
  "zental_${version}_$(dpkg-deb --field "$deb" Architecture).deb") ;;
  *) fail "$deb is not named zental_${version}_ARCH.deb" ;;
esac

export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then dpkg --purge zental >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step "lintian $deb"
# --fail-on error: warnings and notes are shown but do not fail the check.
status=0
lintian --display-info --fail-on error "$deb" </dev/null >"$work/lintian" 2>&1 || status=$?
grep -v '^running with root privileges is not recommended!$' "$work/lintian" || true
[ "$status" -eq 0 ] || fail "lintian exited with status $status"

step "install"
if known_to_dpkg; then
  fail "zental is installed already; remove it first (dpkg --purge zental)"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; /\/$/d' >"$work/files"
while read -r file; do
  if [ -e "$file" ] || [ -L "$file" ]; then fail "$file exists already; it belongs to no package"; fi
done <"$work/files"
installed=yes
dpkg --install "$deb" </dev/null

for program in zental zental-mkboard zental-view; do
  [ -x "/usr/bin/$program" ] || fail "/usr/bin/$program is missing"
  gzip --test "/usr/share/man/man1/$program.1.gz" || fail "manual page of $program is missing or broken"
  zcat "/usr/share/man/man1/$program.1.gz" | grep -q '^\.TH ' || fail "$program.1.gz is not a manual page"
done
doc=/usr/share/doc/zental
[ -s "$doc/copyright" ] || fail "$doc/copyright is missing"
for document in changelog.gz guide.md.gz README.md.gz; do
  gzip --test "$doc/$document" || fail "$doc/$document is missing or broken"
done

step "copyright and links of $doc"
# Machine-readable, and its licence the text of LICENSE (indented, "." for
# an empty line).
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "$doc/copyright is not in the machine-readable format"
grep -qx 'License: Expat' "$doc/copyright" || fail "$doc/copyright grants no MIT (Expat) licence"
# The text follows the last "License: Expat" line (the stand-alone paragraph).
awk '/^License: Expat$/ { text = ""; on = 1; next } on { text = text $0 "\n" } END { printf "%s", text }' \
  "$doc/copyright" | sed 's/^ //; s/^\.$//' >"$work/licence"
sed -n '/^Permission is hereby granted/,$p' LICENSE | diff - "$work/licence" >&2 ||
  fail "the licence in $doc/copyright is not the text of LICENSE"
# Every relative link of the documents leads to a file the package installs.
links=0
for document in "$doc"/*.md "$doc"/*.md.gz; do
  [ -e "$document" ] || continue
  while read -r target; do
    links=$((links + 1))
    [ -f "$doc/$target" ] || fail "$(basename "$document") links to $target, which is not in $doc"
  done < <(zcat -f "$document" | grep -o '](\([^)]*\))' | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:\|^#' || true)
done
[ "$links" -gt 0 ] || fail "found no links in the documents of $doc"
echo "MIT licence in $doc/copyright; $links links, each to a file in $doc"

# A board folder whose name needs escaping, to check the instance naming the
# units document.
board=$work/my-board
mkdir "$board"
instance=$(systemd-escape --path "$board")

step "systemd-analyze verify zental@$instance.{service,timer,path}"
mkdir "$work/units"
for unit in service timer path; do
  [ -s "$doc/examples/zental@.$unit" ] || fail "$doc/examples/zental@.$unit is missing"
  cp "$doc/examples/zental@.$unit" "$work/units/"
done
grep -qx 'ExecStart=/usr/bin/zental' "$work/units/zental@.service" ||
  fail "zental@.service does not run /usr/bin/zental"
# verify reports unknown settings on stderr but still exits 0: any output fails.
if ! systemd-analyze verify "$work/units/zental@$instance.service" "$work/units/zental@$instance.timer" \
     "$work/units/zental@$instance.path" </dev/null >"$work/verify" 2>&1 || [ -s "$work/verify" ]; then
  cat "$work/verify" >&2
  fail "systemd-analyze verify failed"
fi
echo "no complaints"

step "systemd-analyze security --offline=true zental@$instance.service"
# The service reads the board and writes its bulletin, nothing else: it must
# stay locked down (0 is the safest, 10 the most exposed).
systemd-analyze security --offline=true "$work/units/zental@$instance.service" </dev/null >"$work/security" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' "$work/security")
[ -n "$exposure" ] || { cat "$work/security" >&2; fail "systemd-analyze security gave no exposure level"; }
grep '✗' "$work/security" || true
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
  fail "zental@.service is exposed at $exposure; at most 2.0"
echo "exposure level $exposure (at most 2.0)"
[ "$(systemd-escape --unescape --path "$instance")" = "$board" ] ||
  fail "instance $instance does not name $board"

step "zental-mkboard $board"
/usr/bin/zental-mkboard "$board" </dev/null
for file in PCBOARD.DAT ZENTAL.CFG USERS; do
  [ -s "$board/$file" ] || fail "zental-mkboard wrote no $file"
done
# The sample board's name, from line 94 of its PCBOARD.DAT.
board_name=$(sed -n '94{s/\r$//;p;q}' "$board/PCBOARD.DAT")
[ -n "$board_name" ] || fail "the sample board has no name on line 94 of PCBOARD.DAT"

step "zental in $board"
status=0
(cd "$board" && /usr/bin/zental </dev/null >"$work/zental.out" 2>&1) || status=$?
cat "$work/zental.out"
[ "$status" -eq 0 ] || fail "zental exited with status $status"
grep -q '^Program Execution Finished' "$work/zental.out" || fail "zental did not say it finished"
[ -s "$board/BLT1" ] || fail "zental wrote no bulletin"
grep -qF "$board_name" "$board/BLT1" || fail "the bulletin does not name the board ($board_name)"

step "the service's system call filter against zental's calls"
# Every call zental makes on the board, traced, must pass the
# SystemCallFilter= lines of zental@.service (allowed sets, then "~" sets
# taken away), or the locked-down service could not write the bulletin.
syscall_set() {  # @group or call -> its calls, one a line
  case $1 in
    @*) systemd-analyze syscall-filter "$1" </dev/null | sed '1d; s/^ *//; /^#/d; /^$/d' |
          while read -r item; do syscall_set "$item"; done ;;
    *) echo "$1" ;;
  esac
}
: >"$work/allowed"
: >"$work/denied"
while read -r value; do
  case $value in
    "~"*) for item in ${value#\~}; do syscall_set "$item"; done >>"$work/denied" ;;
    *) for item in $value; do syscall_set "$item"; done >>"$work/allowed" ;;
  esac
done < <(sed -n 's/^SystemCallFilter=//p' "$work/units/zental@.service")
[ -s "$work/allowed" ] || fail "zental@.service has no SystemCallFilter= to allow calls"
sort -u "$work/denied" -o "$work/denied"
sort -u "$work/allowed" | comm -23 - "$work/denied" >"$work/filter"
(cd "$board" && strace -f -qq -o "$work/trace" /usr/bin/zental </dev/null >/dev/null 2>&1) ||
  fail "zental failed under strace"
sed -E 's/^[0-9]+ +//; s/\(.*//' "$work/trace" | grep -E '^[a-z0-9_]+$' | sort -u >"$work/calls"
[ -s "$work/calls" ] || fail "strace recorded no calls of zental"
blocked=$(comm -23 "$work/calls" "$work/filter" | tr '\n' ' ')
[ -z "$blocked" ] || fail "zental@.service's SystemCallFilter= blocks calls zental makes: $blocked"
echo "$(wc -l <"$work/calls") different calls, all allowed"

step "zental-view --plain BLT1"
/usr/bin/zental-view --plain "$board/BLT1" </dev/null >"$work/view.out" || fail "zental-view failed"
grep -qF "$board_name" "$work/view.out" || fail "zental-view does not show the board's name"
wc -l <"$work/view.out" | sed 's/$/ lines/'

step "the crontab line, run by sh as cron would"
crontab=$doc/examples/zental.crontab
[ "$(grep -cv '^#' "$crontab")" -eq 1 ] || fail "$crontab should hold one line that is not a comment"
# Cron runs what follows the five time fields; a % in it would end the command.
command=$(grep -v '^#' "$crontab" | sed -E 's/^([^ ]+ +){5}//')
case $command in *%*) fail "the crontab line holds a %, which cron turns into a line end" ;; esac
case $command in "cd /srv/pcb && "*) ;; *) fail "the crontab line does not start with cd /srv/pcb" ;; esac
# The same line for the fresh board: sh gets the folder as $1.
command="cd \"\$1\"${command#cd /srv/pcb}"
rm "$board/BLT1"
mkdir "$work/home"
status=0
HOME=$work/home sh -c "$command" sh "$board" </dev/null >"$work/cron.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/cron.out"; fail "the crontab line exited with status $status"; }
[ ! -s "$work/cron.out" ] || { cat "$work/cron.out"; fail "the crontab line printed something on success (cron would mail it)"; }
[ -s "$board/BLT1" ] || fail "the crontab line wrote no bulletin"
grep -q '^Program Execution Finished' "$work/home/zental.log" || fail "the crontab line kept no log"
# Cron mails whatever a line prints, whatever its status: a failing run
# must print why.
rm "$board/ZENTAL.CFG"
HOME=$work/home sh -c "$command" sh "$board" </dev/null >"$work/cron.out" 2>&1 || true
grep -q 'ZENTAL.CFG' "$work/cron.out" || fail "the crontab line did not print the failure for cron to mail"
echo "quiet on success; on failure it printed: $(grep -m1 ZENTAL.CFG "$work/cron.out")"

step "remove"
dpkg --purge zental </dev/null
installed=no
if known_to_dpkg; then fail "dpkg still knows zental after the purge"; fi
while read -r file; do
  if [ -e "$file" ] || [ -L "$file" ]; then fail "$file is still there after removing the package"; fi
done <"$work/files"
[ ! -e "$doc" ] || fail "$doc is still there after removing the package"
echo "package check passed: $deb"
