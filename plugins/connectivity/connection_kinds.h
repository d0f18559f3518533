// The machine's current connection kinds, read from the kernel's list of network interfaces.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace tarnovella::plugins {

// Each kind once, in the order "wifi", "ethernet", "mobile", "vpn", "bluetooth", "other"; ["none"] when no
// interface other than loopback is up. interfaceFolder is normally "/sys/class/net".
std::vector<std::string> connectionKinds(const QString& interfaceFolder);

// Test seams of the plug-in: the interface folder and how often it is looked at for changes.
void setInterfaceFolderForTesting(const QString& folder);
void setPollIntervalForTesting(int milliseconds);

}  // namespace tarnovella::plugins
