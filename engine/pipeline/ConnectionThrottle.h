// Byte budgets of one client connection, the same for both proxies: an
// upload and a download budget per worker tick (the rule's or instance's
// per-connection limits).
//
// A budget is a plain counter of the connection (one worker thread); the
// charge that passes the limit tells the caller to hold its transfer until
// the next tick, so one tick moves at most the limit plus the piece that
// crossed it.
#pragma once

#include <cstdint>

namespace ky {

struct TransferBudget {
  int64_t UploadLimit = 0;    // bytes per tick; 0 = no limit
  int64_t DownloadLimit = 0;  // bytes per tick; 0 = no limit
  int64_t TickUpload = 0;
  int64_t TickDownload = 0;

  // Limits given in kilobytes per second (0 or below: none).
  void SetLimitsKB(int64_t uploadKB, int64_t downloadKB) {
    UploadLimit = uploadKB > 0 ? uploadKB * 1024 : 0;
    DownloadLimit = downloadKB > 0 ? downloadKB * 1024 : 0;
  }
  // True when this charge took the tick's count past the limit.
  bool ChargeUpload(int64_t bytes) {
    if (UploadLimit <= 0) return false;
    TickUpload += bytes;
    return TickUpload > UploadLimit;
  }
  bool ChargeDownload(int64_t bytes) {
    if (DownloadLimit <= 0) return false;
    TickDownload += bytes;
    return TickDownload > DownloadLimit;
  }
  void NewTick() { TickUpload = TickDownload = 0; }
  // Whether a tick has anything to resume: a download limit, or an upload
  // limit while the request sends a body.
  bool Limits(bool bodyRequest) const { return DownloadLimit > 0 || (UploadLimit > 0 && bodyRequest); }
};

}  // namespace ky
