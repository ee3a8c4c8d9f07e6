#pragma once
// Printers as the CUPS server (CUPS_SERVER, else the local one) knows them.
#include <string>
#include <vector>

namespace qv::print {

// The names of the printers: local queues and the ones the server shares from others, one
// entry per name (an instance "name/inst" counts as its printer), in the server's order.
// Empty when there is no server or no printer.
std::vector<std::string> printer_names();

}  // namespace qv::print
