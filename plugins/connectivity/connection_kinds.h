// The machine's current connection kinds, read from the kernel's list of network interfaces.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace tarnovella::plugins {

// Each kind once, in the order "wifi", "ethernet", "mobile", "vpn", "bluetooth", "other"; ["none"] when no
// interface other than loopback is up. interfaceFolder is normally "/sys/class/net".
std::vector<std::string> connectionKinds(const QString& interfaceFolder);

// Test seams of the plug-in: the interface folder, and a socket whose messages stand for the kernel's notices
// of interface changes (a copy is taken when the stream starts; -1 puts the kernel's own back).
void setInterfaceFolderForTesting(const QString& folder);
void setNoticeSocketForTesting(int fd);

}  // namespace tarnovella::plugins
