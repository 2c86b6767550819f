// The service road: selecting a drive, one exchange with the pending rule, and a command between
// a select and a release.
#include <algorithm>
#include <cstring>

#include "proto/storage_service.h"
#include "storage/kestrom/core.h"
#include "storage/kestrom/library.h"
#include "storage/kestrom/records.h"

namespace quenbar::kestrom {
namespace {

constexpr std::uint32_t kSelectTries = 6;

// "\\.\X:", zero-filled to the request's size.
std::vector<std::uint8_t> selectRequest(char letter) {
  std::vector<std::uint8_t> request(proto::kSelectRequestSize, 0);
  const char path[] = {'\\', '\\', '.', '\\', letter, ':'};
  std::memcpy(request.data(), path, sizeof path);
  return request;
}

} // namespace

Library::Reply Library::serviceExchange(std::uint32_t code, std::span<const std::uint8_t> request,
                                        std::uint32_t replySize, std::optional<std::vector<std::uint8_t>> first,
                                        bool firstSent) {
  if (!env_.service) return {SPTIERR_NO_RESPONSE, {}};
  for (int resend = 0;; ++resend) {
    auto reply = resend == 0 && firstSent ? std::move(first) : env_.service->exchange(code, request, replySize);
    if (!reply || reply->size() < 4) return {SPTIERR_NO_RESPONSE, {}};
    // Fixed offsets are read from a reply of the size asked; a shorter one reads as zeros.
    reply->resize(std::max<std::size_t>({reply->size(), replySize, 8}), 0);
    if (readU32(reply->data() + 4, false) == proto::kServicePending) {
      // The marker shares its place with reply data, so a reply that keeps saying so must not
      // keep the caller (and every other process waiting for the token) forever.
      if (resend >= env_.maxPendingResends) return {SPTIERR_NO_RESPONSE, {}};
      sleep(env_.pendingPause);
      continue;
    }
    return {mapServiceReply(readU32(reply->data(), false)), std::move(*reply)};
  }
}

int Library::selectDrive(char letter, std::optional<std::optional<std::vector<std::uint8_t>>> first) {
  if (!env_.service || letter < 'C' || letter > 'Z') return SPTIERR_NO_DEVICE;
  const std::vector<std::uint8_t> request = selectRequest(letter);
  for (std::uint32_t attempt = 0; attempt < kSelectTries; ++attempt) {
    if (attempt > 0) sleep(std::chrono::milliseconds(100));
    auto reply = attempt == 0 && first
                     ? std::move(*first)
                     : env_.service->exchange(proto::RT5SVC_SELECT_DRIVE, request, proto::kSelectReplySize);
    if (!reply) {
      // The service went away: reconnect once and try again; only a reply that says so selects.
      env_.service->reopen();
      sleep(std::chrono::milliseconds(1000));
      reply = env_.service->exchange(proto::RT5SVC_SELECT_DRIVE, request, proto::kSelectReplySize);
      if (!reply) return SPTIERR_NO_RESPONSE;
      return reply->size() >= 4 && readU32(reply->data(), false) == proto::kServiceOk ? 0 : SPTIERR_NO_DEVICE;
    }
    if (reply->size() >= 4 && readU32(reply->data(), false) == proto::kServiceOk) return 0;
  }
  return SPTIERR_NO_DEVICE;
}

void Library::releaseDrive() {
  if (env_.service) env_.service->control(proto::RT5SVC_RELEASE);
  session_ = false;
}

Library::Reply Library::serviceCommand(char letter, std::uint32_t code, std::span<const std::uint8_t> request,
                                       std::uint32_t replySize) {
  if (selectDrive(letter) != 0) return {SPTIERR_NO_DEVICE, {}};
  Reply reply = serviceExchange(code, request, replySize);
  releaseDrive();
  return reply;
}

Library::Reply Library::serviceRead(char letter, std::uint32_t code, std::span<const std::uint8_t> request,
                                    std::uint32_t replySize) {
  if (!env_.service || letter < 'C' || letter > 'Z') return {SPTIERR_NO_DEVICE, {}};
  ServiceLink::PairReply pair = env_.service->exchangePair(proto::RT5SVC_SELECT_DRIVE, selectRequest(letter),
                                                           proto::kSelectReplySize, code, request, replySize);
  const bool selectedAtOnce =
      pair.first && pair.first->size() >= 4 && readU32(pair.first->data(), false) == proto::kServiceOk;
  if (selectDrive(letter, std::move(pair.first)) != 0) return {SPTIERR_NO_DEVICE, {}};
  Reply reply = serviceExchange(code, request, replySize, std::move(pair.second), selectedAtOnce && pair.secondSent);
  releaseDrive();
  return reply;
}
} // namespace quenbar::kestrom
