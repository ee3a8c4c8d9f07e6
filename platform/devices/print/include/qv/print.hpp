#pragma once
// Printers as the CUPS server (CUPS_SERVER, else the local one) knows them. Printer names go
// to the CUPS API only, never to a command line.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::print {

// The names of the printers: local queues and the ones the server shares from others, one
// entry per name (an instance "name/inst" counts as its printer), in the server's order.
// Empty when there is no server or no printer.
std::vector<std::string> printer_names();

struct Printer {
    std::string name;
    // The printer's resolution in dots per inch from its attributes (its default, else the
    // first it supports); 0 when it names none.
    int dpi_x = 0, dpi_y = 0;
};

// The printer of that name when the server knows it, else the server's default printer
// (as the user's settings and LPDEST/PRINTER choose it); nullopt when there is neither.
std::optional<Printer> find_printer(const std::string& name);

struct Job {
    std::string title;
    // The document's MIME type ("image/png"); empty lets the server tell.
    std::string format;
    // Job options ("ppi" = "203").
    std::vector<std::pair<std::string, std::string>> options;
};

// Submits the file as one job: the server's job id, or 0 with the reason in *error.
int print_file(const Printer& printer, const std::string& path, const Job& job, std::string* error = nullptr);

}  // namespace qv::print
