#pragma once
// What tells this PC from a copy of its disk or data folder started on
// another machine, which holds everything on disk this PC holds: its network
// cards' hardware addresses, each with the port it serves the clinic on (so
// that two programs of one machine, on two ports, are two PCs as well). The
// cloud is sent their marks, never the addresses themselves.

#include <cstdint>
#include <string>
#include <vector>

namespace zizo::workstation::machine {

// The marks of this machine serving on `port`: SHA-256 of "{address}|{port}"
// in lower-case hexadecimal for the hardware address of each network card
// that is not loopback (only those with a device behind them, where there
// are any: a virtual bridge's address may be written on the disk), sorted,
// at most 16. None when no card can be read.
std::vector<std::string> marks(std::uint16_t port);

// marks() of the port this PC serves on (serve::http_port), joined by "," as
// the cloud reads them (api::sync::kMachineHeader); empty when there are none.
// The cloud takes one copy of a workstation per machine, and ends its pairing
// only from the machine it was made on: two sets of marks are one machine
// when they share a mark, so that a card added or taken out leaves it the same.
std::string this_machine();

}  // namespace zizo::workstation::machine
