#!/usr/bin/env bash
# What an operator meets in orvo-tools, checked on the built package: the
# control fields, the maintainer scripts run through install, enable,
# upgrade, remove and purge on an unpacked root (DPKG_ROOT; nothing is
# installed on this machine and no systemd is asked), the installed guide,
# the rendered manual page's examples, the role's documentation as
# ansible-doc prints it, and the install lines of the README and the guides.
#   deb_operator_test.sh DEBS WORK SOURCE_DIR
set -euo pipefail
debs=$1 work=$2 source=$3
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
failures=0
shopt -s nullglob
deb_of() {
  local found=("$debs/$1"_*.deb)
  [ ${#found[@]} -eq 1 ] || { echo "no single package $1 in $debs" >&2; exit 1; }
  echo "${found[0]}"
}
tools=$(deb_of orvo-tools)
rm -rf "$work"
mkdir -p "$work"
root=$work/root
dpkg -x "$tools" "$root"
control=$work/control
dpkg-deb -e "$tools" "$control"
guide=/usr/share/doc/orvo-tools/operator-guide.md.gz

# Control fields: what the package suggests for the fleet, and a description
# that leads to the fleet parts and the guide.
suggests=$(dpkg-deb -f "$tools" Suggests)
for package in ansible-core prometheus-node-exporter nftables; do
  [[ ", $suggests, " == *", $package"[\ ,]* ]] || fail "orvo-tools does not suggest $package: $suggests"
done
description=$(dpkg-deb -f "$tools" Description)
for word in "role orvo" "ansible-doc -t role orvo" orvo-metrics.timer "alert rules" "$guide"; do
  [[ "$description" == *"$word"* ]] || fail "orvo-tools's description does not mention $word"
done

# Maintainer scripts: POSIX shell that stops at the first error, run by
# dpkg (0755).
for script in postinst prerm postrm; do
  file=$control/$script
  [ -f "$file" ] || { fail "orvo-tools has no $script"; continue; }
  [ "$(stat -c %a "$file")" = 755 ] || fail "$script has mode $(stat -c %a "$file")"
  [ "$(head -1 "$file")" = "#!/bin/sh" ] || fail "$script does not start with #!/bin/sh"
  grep -q -x 'set -e' "$file" || fail "$script does not set -e"
  sh -n "$file" || fail "$script is not valid shell"
done
# The removal stops the timer and its service where systemd runs (not
# checked by running: that is the machine's own systemd).
grep -q -E 'deb-systemd-invoke stop .*orvo-metrics\.timer' "$control/prerm" || fail "prerm does not stop orvo-metrics.timer"
grep -q -E 'deb-systemd-invoke stop .*orvo-metrics\.service' "$control/prerm" || fail "prerm does not stop orvo-metrics.service"
if grep -n -E '^[^#]*\bsystemctl\b' "$control"/* | grep -v daemon-reload; then
  fail "a maintainer script calls systemctl for more than daemon-reload"
fi

# The scripts' effects on the unpacked root, as dpkg would run them.
links() {
  (cd "$root" && find etc var -mindepth 1 \( -type l -o -type f \) -printf '%p -> %l\n' 2>/dev/null | sort) || true
}
maintscript() {
  local name=$1
  shift
  DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=orvo-tools DPKG_MAINTSCRIPT_NAME=$name sh "$control/$name" "$@" ||
    fail "$name $* failed"
}
wants=etc/systemd/system/timers.target.wants/orvo-metrics.timer
metrics=var/lib/prometheus/node-exporter
maintscript postinst configure
[ ! -e "$root/etc/systemd" ] || fail "installing enables a unit: $(links)"
# The administrator enables the timer (the link systemctl enable makes).
mkdir -p "$(dirname "$root/$wants")"
ln -s /usr/lib/systemd/system/orvo-metrics.timer "$root/$wants"
mkdir -p "$root/$metrics"
echo 'orvo_devices 1' >"$root/$metrics/orvo.prom"
echo 'orvo_devices 1' >"$root/$metrics/.orvo.prom.tmp4242"
echo 'node_other 1' >"$root/$metrics/other.prom"
# An upgrade keeps it enabled.
maintscript postinst configure 0.0.0.0
[ -L "$root/$wants" ] || fail "an upgrade drops the enabled timer's link: $(links)"
# A removal keeps the configuration, the link and the metrics, and masks the
# units whose files are gone.
maintscript prerm remove
maintscript postrm remove
[ -L "$root/$wants" ] || fail "a removal drops the enabled timer's link (configuration until the purge)"
[ "$(readlink "$root/etc/systemd/system/orvo-metrics.timer")" = /dev/null ] || fail "a removal does not mask the timer"
[ -f "$root/$metrics/orvo.prom" ] || fail "a removal drops the metrics file"
maintscript postrm purge
left=$(links | grep -v -x "$metrics/other.prom -> " || true)
[ -z "$left" ] || fail "a purge leaves: $left"
[ -f "$root/$metrics/other.prom" ] || fail "a purge removes another collector's file"
# A purge with nothing enabled and no metrics file is no error either.
rm -rf "${root:?}/etc" "${root:?}/var"
maintscript postinst configure
maintscript prerm remove
maintscript postrm remove
maintscript postrm purge
left=$(links)
[ -z "$left" ] || fail "install, remove and purge leave: $left"

# The installed guide: every path it names below /usr in the package is
# there, and it covers the timer, the site label, the rules, the role's
# entry points, and every variable of the role.
[ -f "$root$guide" ] || fail "orvo-tools has no $guide"
text=$(zcat "$root$guide" 2>/dev/null || true)
while read -r path; do
  path=${path%/}
  case $path in
    /usr/share/doc/orvo-tools/examples/fleet | /usr/share/ansible/roles/orvo | /usr/lib/systemd/* | /usr/share/orvo-tools/* | \
      /usr/share/doc/orvo-tools/*)
      [ -e "$root$path" ] || fail "the guide names $path, which orvo-tools does not hold" ;;
  esac
done < <(grep -o -E '/usr/[A-Za-z0-9_./-]+' <<<"$text" | sed 's/[.,]$//' | sort -u)
for phrase in "systemctl enable --now orvo-metrics.timer" "labels: {site:" "rule_files:" "ansible-doc -t role orvo" \
  "tasks_from: apply" "apt purge orvo-tools"; do
  [[ "$text" == *"$phrase"* ]] || fail "the guide does not show '$phrase'"
done

# The role's documentation as an operator reads it, from the installed
# role: the three entry points, every variable of defaults/main.yml, and
# apply's inputs that have no default.
role=$root/usr/share/ansible/roles/orvo
doc=$(ANSIBLE_ROLES_PATH=$root/usr/share/ansible/roles ANSIBLE_NOCOLOR=1 ansible-doc -t role orvo 2>&1) ||
  fail "ansible-doc -t role orvo: $doc"
for entry in main gather apply; do
  grep -q "^ENTRY POINT: $entry - " <<<"$doc" || fail "ansible-doc shows no entry point $entry"
done
apply_doc=$(sed -n '/^ENTRY POINT: apply /,/^ENTRY POINT: /p' <<<"$doc")
gather_doc=$(sed -n '/^ENTRY POINT: gather /,/^ENTRY POINT: /p' <<<"$doc")
for variable in $(sed -n 's/^\(orvo_[a-z_]*\):.*/\1/p' "$role/defaults/main.yml") orvo_plan orvo_master_plan orvo_password; do
  grep -q -x -- "- $variable" <<<"$doc" || fail "ansible-doc does not describe $variable"
  [[ "$text" == *"$variable"* ]] || fail "the guide does not name $variable"
done
for variable in orvo_plan orvo_master_plan orvo_password orvo_password_map orvo_apply_parallel; do
  grep -q -x -- "- $variable" <<<"$apply_doc" || fail "ansible-doc's apply entry point lacks $variable"
done
grep -q -x -- "- orvo_report_csv" <<<"$gather_doc" || fail "ansible-doc's gather entry point lacks orvo_report_csv"
# Variables that defaults/main.yml's comments name are the role's own.
for variable in $(grep -o -E 'orvo_[a-z_]+' "$role/defaults/main.yml" | sort -u); do
  grep -q -x -- "- $variable" <<<"$doc" || fail "defaults/main.yml names $variable, which the role does not take"
done

# The manual page as man renders it: its examples read as they were written
# (no character taken as markup), and those that the README also shows
# read the same there.
page=$root/usr/share/man/man1/orvo.1.gz
rendered=$(MANWIDTH=250 MAN_KEEP_FORMATTING='' man -l "$page" 2>/dev/null | col -bx)
examples=$(sed -n '/^EXAMPLES$/,/^[A-Z][A-Z ]*$/p' <<<"$rendered" | grep -E '^ {8,}[^ ]' | grep -v -E ' {8,}orvo\(1\)$' |
  sed -E 's/^ +//; s/ +$//' || true)
[ -n "$examples" ] || fail "orvo(1) shows no examples"
# A literal line starts with a tab; one ending in ++ goes on with the next.
written=$(sed -n '/^# EXAMPLES$/,/^# /p' "$source/docs/man/orvo.1.scd" |
  awk '/^\t/ || more { print } { more = /\+\+$/ }' | sed -E 's/^\t//; s/\+\+$//; s/\\(.)/\1/g')
[ "$examples" = "$written" ] ||
  fail "orvo(1)'s examples render otherwise than written: $(diff <(echo "$written") <(echo "$examples") | tr '\n' ' ')"
# An example of both starts with the same four words; the README's words
# must then be the page's (a number may differ; the page may add a
# redirection).
same_example() {
  local -a readme page
  read -r -a readme <<<"$1"
  read -r -a page <<<"$2"
  [ ${#page[@]} -ge ${#readme[@]} ] || return 1
  for i in "${!readme[@]}"; do
    [ "${readme[i]}" = "${page[i]}" ] && continue
    [[ "${readme[i]}" =~ ^[0-9]+$ && "${page[i]}" =~ ^[0-9]+$ ]] || return 1
  done
}
readme_commands=$(sed -n 's/^\$ //p' "$source/README.md" | sed -E 's/ +#.*$//; s/ +$//')
paired=0
while IFS= read -r command; do
  [ -n "$command" ] || continue
  read -r -a words <<<"$command"
  prefix="${words[*]:0:4}"
  matched=0 page_example=""
  while IFS= read -r example; do
    read -r -a shown <<<"$example"
    [ "${shown[*]:0:4}" = "$prefix" ] || continue
    page_example=$example
    if same_example "$command" "$example"; then matched=1; fi
  done <<<"$examples"
  [ -n "$page_example" ] || continue
  paired=$((paired + 1))
  [ "$matched" -eq 1 ] || fail "the README shows '$command', orvo(1) '$page_example'"
done <<<"$readme_commands"
[ "$paired" -gt 0 ] || fail "no example of orvo(1) is also in the README"
# FILES and SEE ALSO lead to the fleet parts.
for path in "$guide" /usr/share/doc/orvo-tools/examples/fleet/ /usr/share/ansible/roles/orvo/ \
  /usr/share/orvo-tools/prometheus/orvo.rules.yml /usr/lib/systemd/system/orvo-metrics.timer \
  /var/lib/prometheus/node-exporter/orvo.prom; do
  sed -n '/^FILES$/,/^[A-Z][A-Z ]*$/p' <<<"$rendered" | grep -q -F -- "$path" || fail "orvo(1)'s FILES does not name $path"
  case $path in /usr/*) [ -e "$root$path" ] || fail "orvo(1) names $path, which orvo-tools does not hold" ;; esac
done
sed -n '/^SEE ALSO$/,$p' <<<"$rendered" | grep -q 'ansible-doc(1)' || fail "orvo(1)'s SEE ALSO does not name ansible-doc(1)"

# Install lines: apt installs a package file only with the files of this
# build that it depends on, which are in no repository.
built=$(for deb in "$debs"/*.deb; do dpkg-deb -f "$deb" Package; done)
while IFS=: read -r file line; do
  named=$(grep -o -E '\./[A-Za-z0-9_./*-]+\.deb' <<<"$line" || true)
  [ -n "$named" ] || continue
  given=""
  while read -r pattern; do
    base=$(basename "$pattern")
    if [ "$base" = "*.deb" ]; then
      given="$given $(echo $built)"
    else
      given="$given ${base%%_*}"
    fi
  done <<<"$named"
  for package in $given; do
    deps=$(dpkg-deb -f "$(deb_of "$package")" Depends | tr ',' '\n' | sed -E 's/^ *//; s/ .*//')
    for dep in $deps; do
      if grep -q -x -F -- "$dep" <<<"$built" && [[ " $given " != *" $dep "* ]]; then
        fail "$file: '$line' installs $package without $dep, which no repository has"
      fi
    done
  done
done < <(cd "$source" && grep -H -o -E 'apt(-get)? install [^`]*' README.md docs/*.md; zcat "$root$guide" |
  grep -o -E 'apt(-get)? install [^`]*' | sed "s#^#$guide:#")

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "orvo-tools: control fields, maintainer scripts, guide, manual page, role documentation and install lines as expected"
