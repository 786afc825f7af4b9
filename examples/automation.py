#!/usr/bin/env python3
"""Drives Kvelto's automation server (python3-dbus): picks base 1, fills
products 1..3, writes them into the device, reads the base back and prints
it. Kvelto must be registered once with "kvelto --regserver"."""
import sys
import time

import dbus

bus = dbus.SessionBus()
factory = bus.get_object("Pelk.Server", "/Pelk/Server")
path = factory.CreateObject(dbus_interface="Pelk.Server")
obj = bus.get_object("Pelk.Server", path)
server = dbus.Interface(obj, "Pelk.IServer")
props = dbus.Interface(obj, "org.freedesktop.DBus.Properties")


def wait_idle():
    while props.Get("Pelk.IServer", "BaseStatus") != 2:
        print(f"  {server.GetPercentDone()}%", file=sys.stderr)
        time.sleep(0.5)
    if server.GetBaseError() != 0:
        sys.exit("failed: " + server.GetBaseErrorMsg())


try:
    assert server.SelectBase(1) == 1, server.GetBaseErrorMsg()
    assert server.SetRange(1, 3) == 1, server.GetBaseErrorMsg()
    server.SetTop(0)
    # Prices travel as ten-thousandths: 89.90 is 899000.
    for name, price, section, code in [("МОЛОКО", 899000, 1, "460000000001"),
                                       ("ХЛЕБ", 520000, 2, "460000000002"),
                                       ("САХАР", 845000, 3, "460000000003")]:
        assert server.AddTovar(name, dbus.Int64(price), section, code) == 1, server.GetBaseErrorMsg()
    server.WriteBase()
    wait_idle()
    server.ReadBase()
    wait_idle()
    server.SetTop(0)
    while server.GetNextTovar() == 1:
        get = lambda name: props.Get("Pelk.IServer", name)
        print(get("Number"), get("Sh_Code"), get("Name").strip(), get("Price") / 10000, sep=";")
finally:
    server.Release()
