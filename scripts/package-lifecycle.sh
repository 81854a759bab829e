#!/usr/bin/env bash
# Run by package-test.sh, as root, in a mount namespace of its own:
#   package-lifecycle.sh OLD_NOX OLD_WINDOW NEW_NOX NEW_WINDOW
# Installs the older pair, edits the configuration and enables the service,
# upgrades to the newer pair, checks that the edit was kept and that the
# running service was restarted, checks that the installed mirant-nox relays
# (package-check-relay.sh), removes (the service stopped) and purges (no file
# or link of the packages left). Where systemd is not PID 1 a stand-in for
# systemctl records the calls of deb-systemd-invoke and the scripts.
set -euo pipefail
old_nox=$1 old_window=$2 new_nox=$3 new_window=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package lifecycle: $*"; echo "-- systemctl calls:"; cat "$calls" 2>/dev/null || true; exit 1; }
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o Dpkg::Options::=--force-confold --no-install-recommends "$@"; }

unit=mirant.service
wants=/etc/systemd/system/multi-user.target.wants/$unit
ini=/etc/mirant/VortanSvr.ini
calls=$work/systemctl.calls
: >"$calls"
stand_in=""
if [[ ! -d /run/systemd/system ]]; then
  stand_in=1
  # systemd does not run here: the maintainer scripts are told it does, and
  # talk to a stand-in that records each call, says the service is enabled
  # while its link is there and runs while $work/active exists.
  mkdir -p /run/systemd
  mount -t tmpfs tmpfs /run/systemd
  mkdir /run/systemd/system
  mkdir "$work/bin"
  cat >"$work/bin/systemctl" <<STUB
#!/bin/sh
echo "\$*" >>"$calls"
for arg; do
  case \$arg in
    is-enabled) if [ -L "$wants" ]; then echo enabled; exit 0; fi; echo disabled; exit 1 ;;
    is-active) [ -e "$work/active" ]; exit \$? ;;
  esac
done
exit 0
STUB
  chmod +x "$work/bin/systemctl"
  # In its place, for dpkg runs the maintainer scripts with a PATH of its own.
  mount --bind "$work/bin/systemctl" "$(command -v systemctl)"
  # A container's policy-rc.d forbids every start; this machine stands in for
  # one where services run.
  if [[ -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 0\n' >"$work/policy-rc.d"
    chmod +x "$work/policy-rc.d"
    mount --bind "$work/policy-rc.d" /usr/sbin/policy-rc.d
  fi
fi

echo "== install $(basename "$old_nox") and $(basename "$old_window")"
apt_get install "$old_nox" "$old_window" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "install failed"; }
for f in /usr/bin/mirant /usr/bin/mirant-nox /usr/bin/mirant-sender /usr/bin/mirant-frames "$ini" \
         /lib/systemd/system/$unit /usr/share/applications/mirant.desktop \
         /usr/share/man/man1/mirant.1.gz /usr/share/man/man1/mirant-nox.1.gz \
         /etc/logrotate.d/mirant /usr/lib/sysctl.d/60-mirant.conf; do
  [[ -e $f ]] || fail "missing after install: $f"
done
[[ -d /var/lib/mirant ]] || fail "no /var/lib/mirant after install"
for conffile in "$ini" /etc/logrotate.d/mirant; do
  dpkg-query -W -f='${Conffiles}\n' mirant-nox | grep -q " $conffile " || fail "$conffile is not a conffile"
done
# The installed program and the service name the same folders.
mirant-nox --help | grep -q "installed program /var/lib/mirant)" || fail "mirant-nox's folder is not /var/lib/mirant"
grep -q -- "--folder /var/lib/mirant --config $ini" /lib/systemd/system/$unit || fail "the unit names other folders"
# The headless package pulls in no GUI library.
if ldd /usr/bin/mirant-nox | grep -E 'libQt6(Gui|Widgets)'; then fail "mirant-nox links Qt GUI"; fi
if dpkg-deb -f "$old_nox" Depends | grep -E 'libqt6(gui|widgets)|qpa'; then fail "mirant-nox depends on Qt GUI"; fi
! grep -qE "(^| )(start|restart|enable) $unit" "$calls" || fail "the install started or enabled the service"
[[ ! -e $wants ]] || fail "the install enabled the service"
if command -v systemd-analyze >/dev/null; then
  said=$(systemd-analyze verify /lib/systemd/system/$unit 2>&1 | grep $unit || true)
  [[ -z $said ]] || fail "$said"
fi

echo "== edit the configuration, enable and \"start\" the service"
sed -i 's/^SVRIP=127.0.0.1$/SVRIP = 127.0.0.1/' "$ini"
echo "; edited on site" >>"$ini"
cp "$ini" "$work/edited.ini"
mkdir -p "$(dirname "$wants")"
ln -s /lib/systemd/system/$unit "$wants"  # what `systemctl enable` makes
touch "$work/active"
: >"$calls"

echo "== upgrade to $(basename "$new_nox") and $(basename "$new_window")"
apt_get install "$new_nox" "$new_window" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "upgrade failed"; }
[[ $(dpkg-query -W -f='${Version}' mirant-nox) == "$(dpkg-deb -f "$new_nox" Version)" ]] || fail "not upgraded"
cmp -s "$ini" "$work/edited.ini" || fail "the upgrade did not keep the edited $ini"
if [[ -n $stand_in ]]; then
  grep -qE "(^| )restart $unit\$" "$calls" || fail "the upgrade did not restart the running service"
  ! grep -qE "(^| )stop $unit\$" "$calls" || fail "the upgrade stopped the service for good"
fi

echo "-- systemctl calls on upgrade:"; cat "$calls"

echo "== the installed program relays"
rm -f "$work/active"
unshare -n -m -p -f --mount-proc bash "$here/package-check-relay.sh"

echo "== remove"
touch "$work/active"
: >"$calls"
apt_get remove mirant mirant-nox >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "remove failed"; }
[[ -z $stand_in ]] || grep -qE "(^| )stop $unit\$" "$calls" || fail "removing did not stop the service"
[[ ! -e /usr/bin/mirant-nox && ! -e /usr/bin/mirant ]] || fail "the programs are still there"
[[ -e $ini ]] || fail "removing took the configuration"

echo "== purge"
# dpkg, as apt knows no source of packages installed from files.
dpkg --purge mirant mirant-nox >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "purge failed"; }
left=()
for deb in "$new_nox" "$new_window"; do
  while read -r path; do
    path=/${path#./}
    path=${path%/}
    [[ -e $path || -L $path ]] || continue
    # Folders the system shares with other packages stay.
    [[ -d $path ]] && dpkg -S "$path" >/dev/null 2>&1 && continue
    left+=("$path")
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)
done
for path in "$wants" /var/lib/systemd/deb-systemd-helper-enabled/$unit.dsh-also \
            /var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/$unit \
            /etc/mirant /var/lib/mirant; do
  [[ -e $path || -L $path ]] && left+=("$path")
done
((${#left[@]} == 0)) || fail "left after purge: ${left[*]}"
echo "-- systemctl calls on remove and purge:"; cat "$calls"
echo "install, upgrade, remove and purge are clean"
