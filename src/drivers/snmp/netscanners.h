#pragma once
// The network scanners "ДОРК - 53" (kind 11) and "ДОРК - 55" (kind 18),
// reached by SNMP version 1 at the device object's IPAddress ("host" or
// "host:port", port 161 unless given).
//
// Objects under 1.3.6.1.4.1.32473.20.3 (n product, k tape block, i record
// index, s section):
//                      kind 11                 kind 18
//   product n          2.n (1..12288)          1.n / 7.(n-10000) / 8.(n-20000)
//   accounting of n    1.n                     2.n / 9.(n-10000) / 10.(n-20000)
//   tape block info    3.k (1..8)              -
//   tape record count  -                       3
//   tape record        4.((k-1)*1500+i)        4.(i+1)
//   tape clearing      set 4.1 := 0x00         set 3 := 0x00
//   free sums of s     -                       5.s (1..8), set := INTEGER 0
//   last barcode       -                       6
// Values are octet strings holding the scanners' byte images: the 32-byte
// image of the parity-addressed scanners (kind 11) or the 35-byte one (kind
// 18), 4 accounting bytes, the tape records of "ДОРК - 30"/"ДОРК - 51".
//
// Products and accounting travel in blocks of 28 (kind 11) or 25 (kind 18)
// objects per request, kept in Block and BlockUchet. Each buffer remembers
// which block it holds (LoadedBlock with LoadedBuffer), and a buffer with
// changes the device has not received (DirtyBlock with DirtyBuffer) is
// written before the buffer moves to another block; a block is always read
// before it is changed, so a partly covered block keeps the device's values
// in the slots a range does not cover. Kind 11's last block asks only for
// the products up to 12288.
//
// Requests with a block use the time-out "ДОРК-53"/"TimeOut" (read at every
// operation, 5000 ms unless set), the others 5000 ms. Reading uses the
// community "ДОРК-53"/"ReadCommunity" ("mivolt" unless set), writing
// "ДОРК-53"/"WriteCommunity" ("qorvex" unless set). A response with an error
// status, or a value that is missing or shorter than its layout, fails the
// operation with error 2; nothing is read past a value.

namespace kvelto {

// Registers the drivers of kinds 11 and 18.
void registerSnmpDrivers();

} // namespace kvelto
