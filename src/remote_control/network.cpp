// The LAN address, the announcement datagram and the environment overrides of the addresses.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <boost/asio/ip/udp.hpp>
#include <cstdlib>

#include "core/logging.hpp"
#include "remote_control/manager.hpp"

namespace pvq::remote_control {

namespace asio = boost::asio;

namespace {

// Each step runs only while ec is clear, so the first error survives to the check below and the
// probe gives no address.
std::optional<std::string> probe_outgoing_address() {
  asio::io_context io;
  asio::ip::udp::socket s(io);
  boost::system::error_code ec;
  s.open(asio::ip::udp::v4(), ec);
  if (!ec) s.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  // Connecting a UDP socket sends nothing; it only makes the system pick the outgoing interface.
  if (!ec) s.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("8.8.8.8"), 80), ec);
  if (ec) return std::nullopt;
  auto local = s.local_endpoint(ec);
  // An unspecified address would be useless in a join link, so it counts as no result and lets the
  // next method try.
  if (ec || !local.address().is_v4() || local.address().is_unspecified()) return std::nullopt;
  return local.address().to_string();
}

std::optional<std::string> first_interface_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (auto* i = list; i && !found; i = i->ifa_next) {
    // An interface may have no address at all, and the cast below is right only for IPv4 entries.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    // A loopback address would lead a phone back to itself.
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    // The socket structure holds network byte order while address_v4 takes a host-order number.
    // The text is a copy, so it outlives the list freed below.
    found = asio::ip::address_v4(ntohl(in->sin_addr.s_addr)).to_string();
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

std::string detect_lan_ip() {
  if (auto a = probe_outgoing_address()) return *a;
  // A LAN without a gateway has no route to the public address; its interface still serves.
  if (auto a = first_interface_address()) return *a;
  return "127.0.0.1";
}

std::string announce_datagram(const std::string& service_id, const std::string& device_name, const std::string& lan_ip,
                              std::uint16_t http_port) {
  Json j = {
      {"device_name", device_name}, {"http_port", http_port},        {"lan_ip", lan_ip}, {"requires_approval", true},
      {"service_id", service_id},   {"type", "pvq_remote_announce"}, {"version", 1}};
  return dump_lenient(j);
}

std::optional<asio::ip::udp::endpoint> parse_announce_target(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto addr = asio::ip::make_address_v4(std::string(text.substr(0, colon)), ec);
  if (ec) return std::nullopt;
  std::string_view port = text.substr(colon + 1);
  // Five digits give at most 99999, so v cannot overflow before the range check. Leading zeros
  // pass: "00080" is 80.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // Port 0 cannot be a destination, and anything above 65535 would be cut short by the cast below.
  if (v == 0 || v > 65535) return std::nullopt;
  return asio::ip::udp::endpoint(addr, static_cast<unsigned short>(v));
}

RemoteOptions options_from_environment() {
  RemoteOptions o;
  if (const char* bind = std::getenv("PVQ_REMOTE_BIND")) {
    boost::system::error_code ec;
    // Takes a numeric IPv4 address only; a host name or an IPv6 address lands in the warning and
    // the default stays.
    auto addr = asio::ip::make_address_v4(bind, ec);
    if (ec)
      log::warn(std::string("[remote_control] PVQ_REMOTE_BIND 无效，已忽略: ") + bind, kLogTarget);
    else
      o.bind_address = addr;
  }
  // Judged apart from the bind address, so one bad variable does not discard the other.
  if (const char* target = std::getenv("PVQ_REMOTE_ANNOUNCE")) {
    if (auto ep = parse_announce_target(target))
      o.announce_to = *ep;
    else
      log::warn(std::string("[remote_control] PVQ_REMOTE_ANNOUNCE 无效，已忽略: ") + target, kLogTarget);
  }
  return o;
}

}  // namespace pvq::remote_control
