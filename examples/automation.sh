#!/usr/bin/env bash
# Drives Kvelto's automation server with gdbus: picks base 1, fills products
# 1..3, writes them into the device, reads the base back and prints it.
# Kvelto must be registered once with "kvelto --regserver"; the session bus
# starts it when it is not running.
set -eu

dest=Pelk.Server
call() { # object member [arguments...]; prints the result without the tuple marks
  obj=$1; member=$2; shift 2
  gdbus call --session --dest $dest --object-path "$obj" --method "$member" "$@" \
    | sed -e 's/^(//' -e 's/,)$//' -e 's/)$//' -e "s/^objectpath //" -e "s/^'//" -e "s/'$//"
}
get() { # object property
  gdbus call --session --dest $dest --object-path "$1" \
    --method org.freedesktop.DBus.Properties.Get Pelk.IServer "$2" \
    | sed -e 's/^(<//' -e 's/>,)$//' -e "s/^'//" -e "s/'$//" -e 's/^int64 //'
}
wait_idle() {
  while [ "$(get "$obj" BaseStatus)" != 2 ]; do
    echo "  $(call "$obj" Pelk.IServer.GetPercentDone)%" >&2
    sleep 0.5
  done
  [ "$(call "$obj" Pelk.IServer.GetBaseError)" = 0 ] || {
    echo "failed: $(call "$obj" Pelk.IServer.GetBaseErrorMsg)" >&2
    exit 1
  }
}

# Every gdbus call is a bus connection of its own, and the server releases an
# object when the client that created it leaves the bus: a small holder
# creates the object and stays connected until the script ends (its input
# closes), then releases it.
coproc HOLDER { python3 -u -c '
import sys, dbus
bus = dbus.SessionBus()
path = bus.get_object("Pelk.Server", "/Pelk/Server").CreateObject(dbus_interface="Pelk.Server")
print(path)
sys.stdin.read()
bus.get_object("Pelk.Server", path).Release(dbus_interface="Pelk.IServer")
'; }
read -r obj <&"${HOLDER[0]}"

[ "$(call "$obj" Pelk.IServer.SelectBase 1)" = 1 ]
[ "$(call "$obj" Pelk.IServer.SetRange 1 3)" = 1 ]
call "$obj" Pelk.IServer.SetTop 0 >/dev/null
# Name, price in ten-thousandths (89.90 = 899000), section, barcode.
call "$obj" Pelk.IServer.AddTovar "'MOLOKO'" 899000 1 "'460000000001'" >/dev/null
call "$obj" Pelk.IServer.AddTovar "'HLEB'" 520000 2 "'460000000002'" >/dev/null
call "$obj" Pelk.IServer.AddTovar "'SAHAR'" 845000 3 "'460000000003'" >/dev/null

call "$obj" Pelk.IServer.WriteBase >/dev/null
wait_idle
call "$obj" Pelk.IServer.ReadBase >/dev/null
wait_idle

call "$obj" Pelk.IServer.SetTop 0 >/dev/null
while [ "$(call "$obj" Pelk.IServer.GetNextTovar)" = 1 ]; do
  echo "$(get "$obj" Number);$(get "$obj" Sh_Code);$(get "$obj" Name);$(get "$obj" Price)"
done
