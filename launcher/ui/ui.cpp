#include "launcher/ui/ui.h"

#include <set>


namespace launcher {

std::shared_ptr<ui> newUI(const std::string& url, bool wantUpdate, UiOptions opts) {
  auto u = std::make_shared<ui>(url, std::move(opts));
  if (auto st = u->session_.open(); !st) {
    u->dataRefused = true;
    platform::MutexLock lock(u->mu);
    u->notice = st.error().text();
    return u;
  }
  if (wantUpdate) {
    platform::MutexLock lock(u->mu);
    u->notice = "a newer version is available";
  }
  return u;
}

std::vector<row> ui::rows() {
  std::shared_ptr<const netwire::Manifest> m;
  std::vector<std::string> inst;
  std::vector<bool> onDisk;
  std::vector<int64_t> fetch;
  std::vector<bool> damaged;
  {
    platform::MutexLock lock(mu);
    m = man;
    inst = installedNow;
    onDisk = offeredInstalled;
    fetch = offeredFetch;
    damaged = offeredDamaged;
  }
  std::vector<row> out;
  std::set<std::string, std::less<>> offered;
  if (m) {
    // Another system's builds are never listed: only this system's, or the
    // top-level list of a manifest that has none for it.
    const auto& builds = m->OfferedFor(netwire::kThisOS);
    for (size_t i = 0; i < builds.size(); ++i) {
      const auto& b = builds[i];
      offered.insert(b.Version);
      const bool installed = i < onDisk.size() && onDisk[i];
      out.push_back(row{b, installed, b.Version == m->Latest, false,
                        i < fetch.size() ? fetch[i] : -1,
                        installed && i < damaged.size() && damaged[i]});
    }
  }
  for (const auto& v : inst) {
    if (offered.contains(v)) continue;
    row r;
    r.b.Version = v;
    r.b.Short = "installed, no longer offered by the server";
    r.installed = true;
    r.orphan = true;
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<row> ui::notesShown(const std::vector<row>& rs) const {
  if (!fullText.empty()) {
    row whole;
    whole.b.Short = "the whole message";
    whole.b.Notes = fullText;
    return whole;
  }
  if (sel >= 0 && sel < static_cast<int64_t>(rs.size())) return rs[static_cast<size_t>(sel)];
  return std::nullopt;
}

void ui::selectRow(int64_t i, int64_t n) {
  fullText.clear();
  if (n == 0) return;
  sel = clampInt(i, 0, n - 1);
  noteY = 0;
  if (scrollY > sel) scrollY = sel;
  if (sel >= scrollY + visibleRows) scrollY = sel - (visibleRows - 1);
}

}  // namespace launcher
