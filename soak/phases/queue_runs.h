// The soak's runs at the queue for PHP and at the edges of a client's
// address, each with a server of its own: clients that leave while their
// request waits, one address that floods the queue or the connections, the
// program's own file under another name, and the server killed outright.
#pragma once

#include "soak/report.h"
#include "soak/server/site.h"

#include <string>

/// Clients that send a request and close at once, while the PHP slots are
/// busy: how many PHP runs they cost, and how long a real request waits.
void GoneClientsRun(const SoakSite& site, const std::string& php, Report& report);
/// Many requests for a slow page from one address, then one request from
/// another: how long that one waits.
void FairnessRun(const SoakSite& site, const std::string& php, Report& report);
/// One address holds as many idle connections as it can get, at
/// `openFileLimit` (0: the program's own); a client from another address
/// asks for a page meanwhile.
void AddressFloodRun(const SoakSite& site, const std::string& php, long openFileLimit, Report& report);
/// A hard link to the program in the site, and the server killed with
/// SIGKILL while a page runs: what of its PHP is left.
void KilledServerRun(const SoakSite& site, const std::string& php, Report& report);
