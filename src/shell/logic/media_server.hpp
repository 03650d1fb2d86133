#pragma once
// WebKitGTK's media engine only loads http(s), blob, data and file URLs, never a custom scheme,
// so audio and video of the local-file protocol are served again on a loopback HTTP port:
// http://127.0.0.1:PORT/<secret>/<same path as the asset URL>. Same scope, Range and CORS
// replies as the scheme; the per-run secret keeps other local programs out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "shell/logic/scope.hpp"

namespace pvq::shell {

struct MediaServerLimits {
  // The whole head of one request, from the moment it is awaited (a slow sender gains nothing
  // by trickling bytes).
  std::chrono::milliseconds head_deadline{10000};
  // A keep-alive connection that has shown the secret, waiting for its next request.
  std::chrono::milliseconds idle{30000};
  // Connections that have not shown the secret yet: past this the oldest of them is dropped, so
  // they never take the places of those that have.
  std::size_t max_unproven = 16;
  std::size_t max_proven = 64;
};

class MediaServer {
 public:
  // Listens on 127.0.0.1 at a free port; serves until destroyed. `scope` must outlive it.
  static std::expected<std::unique_ptr<MediaServer>, std::string> start(const AssetScope& scope,
                                                                        std::string allowed_origin,
                                                                        MediaServerLimits limits = {});
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT/<secret>": prefix of every media URL.
  std::string base_url() const;

  struct Impl;

 private:
  explicit MediaServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pvq::shell
