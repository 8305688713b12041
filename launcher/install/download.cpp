#include "launcher/install/download.h"

#include "launcher/install/fs.h"

namespace launcher {

DownloadResult download(const std::string& url, std::chrono::milliseconds timeout, DownloadSink& sink) {
  DownloadResult res;
  auto stopWith = [&](DownloadResult::End end, netwire::Error e) {
    res.end = end;
    res.err = std::move(e);
    return false;
  };
  auto r = httpGet(
      url, timeout,
      [&](const HttpHead& h) {
        if (h.code != 200) return stopWith(DownloadResult::End::badStatus, netwire::Error("server said " + h.status));
        if (auto st = sink.onOK(h); !st) return stopWith(DownloadResult::End::openFailed, st.error());
        return true;
      },
      [&](const char* data, size_t n) {
        sink.digest->update(data, n);
        if (int e = writeAll(*sink.fd, data, n); e != 0) {
          return stopWith(DownloadResult::End::writeFailed, netwire::sysError("write", sink.path, e));
        }
        sink.onWritten(n);
        return true;
      },
      kDownloadBuffer);
  if (!r) {
    res.end = r.error().responded ? DownloadResult::End::readFailed : DownloadResult::End::noResponse;
    res.err = r.error().error;
  }
  return res;
}

}  // namespace launcher
