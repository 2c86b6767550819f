// The service road: exchanges on one connection to the storage service's Unix socket, kept from
// one exchange to the next; the service is checked to run as this user (SO_PEERCRED) on every
// connection before anything is sent.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "storage/kestrom/transport.h"

namespace quenbar::kestrom {

// runtimeDir()/storage_service/socket: where the service listens.
std::filesystem::path defaultServiceSocket();

struct ServiceLinkOptions {
  std::filesystem::path socket; // empty: defaultServiceSocket()
  // How long a connect or a reply may take before the exchange counts as a failed pipe call.
  std::chrono::milliseconds connectTimeout{1000};
  std::chrono::milliseconds replyTimeout{5000};
};

std::unique_ptr<ServiceLink> makeServiceLink(ServiceLinkOptions options);

} // namespace quenbar::kestrom
