/*
 * Reads a folder holding one subfolder per network interface and boils it down to a short list of
 * connection kinds. connectionKinds skips loopback, asks isUp whether an interface carries
 * traffic, and lets kindOf class the rest by name prefix and by the files in its folder. Nothing
 * is kept between calls, so every call reads the files afresh. A file that cannot be opened reads
 * as empty text or as 0, so an interface without a readable operstate counts as down.
 */
#include "connection_kinds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>

namespace tarnovella::plugins {
namespace {

constexpr unsigned kInterfaceUp = 0x1;        // IFF_UP
constexpr unsigned kInterfaceLoopback = 0x8;  // IFF_LOOPBACK
constexpr unsigned kInterfaceRunning = 0x40;  // IFF_RUNNING
constexpr int kHardwareEthernet = 1;          // ARPHRD_ETHER

QString readLine(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(file.readLine()).trimmed();
}

unsigned readNumber(const QString& path) {
  bool ok = false;
  const QString text = readLine(path);
  // Takes both forms of number: "0x1003" is parsed as hex after its prefix and gives 4099, "1" is
  // parsed as decimal. Text that does not parse ends as 0, which sets no flag.
  const unsigned value = text.startsWith(QStringLiteral("0x")) ? text.mid(2).toUInt(&ok, 16) : text.toUInt(&ok, 10);
  return ok ? value : 0;
}

bool isUp(const QString& folder) {
  const QString state = readLine(folder + QStringLiteral("/operstate"));
  if (state == QStringLiteral("up")) return true;
  // Tunnels and some drivers never report a state; their flags still tell whether they carry traffic.
  if (state == QStringLiteral("unknown")) {
    const unsigned flags = readNumber(folder + QStringLiteral("/flags"));
    return (flags & kInterfaceUp) && (flags & kInterfaceRunning);
  }
  return false;
}

QString kindOf(const QString& name, const QString& folder) {
  // Names are tested before hardware, because a tap device reports the Ethernet type and would
  // otherwise end as "ethernet".
  static const std::array<const char*, 5> vpnPrefixes{"tun", "tap", "wg", "ppp", "ipsec"};
  for (const char* prefix : vpnPrefixes) {
    if (name.startsWith(QLatin1String(prefix))) return QStringLiteral("vpn");
  }
  // Has to come before the type check, since Wi-Fi cards report hardware type 1 as well.
  if (QFileInfo::exists(folder + QStringLiteral("/wireless")) ||
      QFileInfo::exists(folder + QStringLiteral("/phy80211"))) {
    return QStringLiteral("wifi");
  }
  if (name.startsWith(QStringLiteral("wwan")) || name.startsWith(QStringLiteral("rmnet")))
    return QStringLiteral("mobile");
  if (name.startsWith(QStringLiteral("bnep"))) return QStringLiteral("bluetooth");
  const QString type = readLine(folder + QStringLiteral("/type"));
  if (type.isEmpty() || type.toInt() == kHardwareEthernet) return QStringLiteral("ethernet");
  return QStringLiteral("other");
}

}  // namespace

std::vector<std::string> connectionKinds(const QString& interfaceFolder) {
  static const std::array<const char*, 6> order{"wifi", "ethernet", "mobile", "vpn", "bluetooth", "other"};
  std::vector<QString> found;
  const QDir folder(interfaceFolder);
  for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
    const QString path = folder.filePath(name);
    if (name == QStringLiteral("lo") || (readNumber(path + QStringLiteral("/flags")) & kInterfaceLoopback)) continue;
    if (!isUp(path)) continue;
    found.push_back(kindOf(name, path));
  }
  std::vector<std::string> kinds;
  // Walking the fixed order instead of the interfaces found both sorts and removes duplicates:
  // ethernet, wifi, ethernet becomes wifi, ethernet.
  for (const char* kind : order) {
    if (std::find(found.begin(), found.end(), QLatin1String(kind)) != found.end()) kinds.emplace_back(kind);
  }
  if (kinds.empty()) kinds.emplace_back("none");
  return kinds;
}

}  // namespace tarnovella::plugins
