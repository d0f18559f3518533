#pragma once

// The embedded file store's download addresses, "http://127.0.0.1:<port>/<object>?token=<token>". The records
// keep an address as it was handed out, but the store listens at each start on the port it can take then
// (the one it remembers, or another while something else holds that one): an address is fetched at the port
// the store listens on now. The port is learnt from every address the store hands out, or asked of it once.
// The addresses of the remote file store and of the web are fetched as they are. Thread-safe, except
// `current` (UI thread).
#include <QCoroTask>
#include <QString>

namespace tarnovella::download_addresses {

// An address of the embedded file store (the embedded backend in use, http to the loopback with a port).
bool isEmbedded(const QString& address);
// Notes the port of an address the store has just handed out.
void learn(const QString& handedOut);
// The address at the port of now once it is known; else, and for any other address, the address itself.
QString currentIfKnown(const QString& address);
// The address at the port of now, asking the store for the port when it is not known yet (an address whose
// object the store does not hold is given back as it is).
QCoro::Task<QString> current(QString address);

// Tests: forgets the port, as a new process starts.
void forgetForTesting();

}  // namespace tarnovella::download_addresses
